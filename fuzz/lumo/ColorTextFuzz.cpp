// Colour texts and HSV: any text parses to an opaque colour, "#RRGGBB" written back parses to the same colour,
// and any three floats (NaN and infinities too) give an opaque colour.
// Input: four bytes of colour, three floats, then the text.
// run-all: -max_len=64 -timeout=10
#include "fuzz/FuzzSupport.h"
#include "lumo/ColorText.h"

#include <cstring>

using namespace lumo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 16) return -1;
    Color color = 0;
    float hsv[3] = {};
    std::memcpy(&color, data, sizeof color);
    std::memcpy(hsv, data + 4, sizeof hsv);
    const std::string text(ovrin::fuzz::asText(data + 16, size - 16));

    if (alpha(parseHexColor(text)) != 0xFF) ovrin::fuzz::fail("a parsed colour that is not opaque");
    const std::string hex = colorToHex(color);
    if (parseHexColor(hex) != withAlpha(color, 0xFF)) ovrin::fuzz::fail(hex + " does not read back");
    if (alpha(hsvToColor(hsv[0], hsv[1], hsv[2])) != 0xFF) ovrin::fuzz::fail("an HSV colour that is not opaque");
    return 0;
}
