// The decoders behind the term object and the colour helpers: colour strings, first characters and the numbers
// a script hands to noise, hsv and lerp_color (NaN, infinities, values far beyond 32 bits included). The
// sanitizers watch every float-to-integer conversion; the oracles check the results' forms.
// run-all: -max_len=256 -timeout=10
#include "fuzz/FuzzSupport.h"
#include "plugins/runtime/screensaver/ScreensaverLuaApi.h"

#include <cctype>
#include <cstring>

using namespace ovrin;
using namespace ovrin::screensaver;

namespace {

bool isColorText(const std::string& text) {
    if (text.size() != 7 || text[0] != '#') return false;
    for (size_t i = 1; i < 7; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) || std::islower(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::asText(data, size);

    uint32_t packed = 0x01020304;
    if (parseColor(text, packed)) {
        if (text.size() != 7 && text.size() != 9) fuzz::fail("a colour of another length was accepted");
        std::string rgb(text.substr(text.size() - 6));
        for (char& c : rgb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (colorText(packed) != "#" + rgb) fuzz::fail("colour text does not round-trip: " + std::string(text));
        if (text.size() == 7 && (packed >> 24) != 0xFF) fuzz::fail("six digits must be opaque");
    } else if (packed != 0x01020304) {
        fuzz::fail("a refused colour changed the value");
    }
    if (firstCodePoint(text) > 0x1FFFFF) fuzz::fail("first character wider than four bytes");

    if (size >= 24) {
        double x = 0, y = 0, t = 0;
        std::memcpy(&x, data, 8);
        std::memcpy(&y, data + 8, 8);
        std::memcpy(&t, data + 16, 8);
        const double n = valueNoise(x, y);
        if (!(n >= 0.0 && n < 1.0)) fuzz::fail("noise outside [0, 1)");
        if (!isColorText(hsvColor(x, y, t))) fuzz::fail("hsv gave " + hsvColor(x, y, t));
        const std::string mixed = lerpColor("#102030", "#FFEEDD", t);
        if (!isColorText(mixed)) fuzz::fail("lerp_color gave " + mixed);
        (void)lerpColor(text.substr(0, 9), text.substr(size > 9 ? size - 9 : 0), x);
    }
    return 0;
}
