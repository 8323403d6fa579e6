// settings.json: load, save, load again gives the same values, and a second save the same file.
// run-all: -max_len=8192 -timeout=10
#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "fuzz/FuzzSupport.h"

#include <cstring>
#include <memory>

using namespace ovrin;

namespace {

// Both stores need the same sections in the same order, because values() writes its text in the
// order the store lists them.
std::unique_ptr<SettingsManager> makeStore(const std::string& path) {
    auto store = std::make_unique<SettingsManager>(path, nullptr);
    store->addSection(makeTerminalSettings({"default", "solarized-dark"}));
    store->addSection(makeAppearanceSettings({"dark", "light"}, {"none", "matrix"}));
    store->addSection(makeGeneralSettings());
    store->addSection(makePowerSettings());
    store->addSection(makeSftpSettings());
    store->addSection(makePluginsSettings());
    return store;
}

// Every value as text; floats by their bits, so a NaN that slipped through shows as a difference too.
std::string values(const SettingsManager& store) {
    std::string out;
    // Walks the store's own definitions, so a setting added to one of these sections is compared
    // without a change here.
    for (const auto& section : store.sections()) {
        for (const auto& def : store.definitionsInSection(section)) {
            out += def.key + "=";
            switch (def.type) {
            case SettingType::Bool: out += store.getBool(def.key) ? "true" : "false"; break;
            case SettingType::Int: out += std::to_string(store.getInt(def.key)); break;
            case SettingType::Float: {
                const float f = store.getFloat(def.key);
                uint32_t bits = 0;
                // Copies the bits without a conversion: 1.0 becomes 1065353216. Rounded decimal
                // text could hide a small change in the value.
                std::memcpy(&bits, &f, sizeof bits);
                out += std::to_string(bits);
                break;
            }
            // Types other than the three above are compared through their string value.
            default: out += store.getString(def.key); break;
            }
            out += "\n";
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The store loads from and saves to the path it was made with, so the first save replaces the
    // fuzz input with the store's own output.
    const std::string path = fuzz::writeScratchFile("settings.json", fuzz::asText(data, size));
    auto first = makeStore(path);
    first->load();
    const std::string loaded = values(*first);
    if (!first->save()) fuzz::fail("save failed");
    // Read before the second save writes over the same path.
    const std::string saved = fuzz::readScratchFile(path);

    // Built anew so that its values come only from the defaults and the saved file, not from what
    // the first store still has in memory.
    auto second = makeStore(path);
    second->load();
    if (values(*second) != loaded) fuzz::fail("values differ after a save:\n" + loaded + "---\n" + values(*second));
    if (!second->save()) fuzz::fail("second save failed");
    if (fuzz::readScratchFile(path) != saved) fuzz::fail("a second save writes another file");
    return 0;
}
