// Bytes as a catalogue index document. The parser answers with entries or one sentence and never throws; on
// failure the caller's list is untouched, on success every entry carries the five required members.
// run-all: -max_len=16384
#include "fuzz/FuzzSupport.h"
#include "plugins/catalogue/MarketplaceIndex.h"

#include <string>

using namespace ovrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(fuzz::asText(data, size));
    std::vector<MarketplaceEntry> entries(1);
    entries[0].id = "sentinel";
    std::string updatedAt, error;
    const bool ok = MarketplaceIndex::parseIndex(text, entries, updatedAt, error);
    if (!ok) {
        if (error.empty()) fuzz::fail("a refused index without a sentence");
        if (entries.size() != 1 || entries[0].id != "sentinel") fuzz::fail("a refused index changed the list");
        return 0;
    }
    for (const MarketplaceEntry& e : entries)
        if (e.id.empty() || e.name.empty() || e.version.empty() || e.source_url.empty() || e.sha256.empty())
            fuzz::fail("an accepted entry lacks a required member");
    return 0;
}
