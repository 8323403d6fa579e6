// The update manifest as it is read once its signature has held: any bytes give an offer or a sentence, never an
// exception; an offer's archive and download page are https, its size is not negative, and a missing platform
// entry names the platform. The signature check takes any signature and key text without failing.
// Input: the manifest; its first line also serves as a signature and its second as a key.
// run-all: -max_len=4096 -timeout=10
#include "fuzz/FuzzSupport.h"
#include "maintenance/UpdateChecker.h"

#include <cctype>
#include <string>

using namespace ovrin;

namespace {

bool startsWithNoCase(const std::string& text, const char* prefix) {
    for (size_t i = 0; prefix[i]; ++i)
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::asText(data, size);
    const ManifestParse parsed = parseUpdateManifest(text, "linux_x86_64");
    if (parsed.offer) {
        if (!parsed.error.empty()) fuzz::fail("an offer with an error: " + parsed.error);
        if (!startsWithNoCase(parsed.offer->url, "https://")) fuzz::fail("archive not https: " + parsed.offer->url);
        if (!parsed.offer->page.empty() && !startsWithNoCase(parsed.offer->page, "https://"))
            fuzz::fail("page not https: " + parsed.offer->page);
        if (parsed.offer->sizeBytes < 0) fuzz::fail("negative size");
        if (parsed.offer->minVersion.empty() && text.find("min_version") == std::string_view::npos)
            fuzz::fail("minimum version lost its default");
    } else if (parsed.error.empty()) {
        fuzz::fail("no offer and no sentence");
    }
    // A serial that is none refuses the feed, whatever else it holds.
    if (!parsed.serialProblem.empty() && parsed.offer) fuzz::fail("an offer with a bad serial");
    if (parsed.serial < 0) fuzz::fail("a negative serial taken");

    const size_t firstEnd = text.find('\n');
    const std::string_view sig = text.substr(0, firstEnd);
    const std::string_view rest = firstEnd == std::string_view::npos ? std::string_view() : text.substr(firstEnd + 1);
    const std::string_view key = rest.substr(0, rest.find('\n'));
    (void)verifyManifestSignature(text, sig, key);
    return 0;
}
