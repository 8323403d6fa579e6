// The setting "screensaver.values" as any text: reading it never throws and gives an object; a value set on top
// reads back; the merged settings a script sees hold only declared keys of fitting types.
// run-all: -max_len=4096 -timeout=10
#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "fuzz/FuzzSupport.h"
#include "plugins/runtime/screensaver/ScreensaverSettingsStore.h"

using namespace ovrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static SettingsManager* settings = [] {
        auto* s = new SettingsManager("", nullptr);
        s->addSection(makeAppearanceSettings({"dark"}, {"aquarium"}));
        return s;
    }();
    settings->set("screensaver.values", std::string(fuzz::asText(data, size)));

    const nlohmann::json all = ScreensaverSettingsStore::loadAll(*settings);
    if (!all.is_object()) fuzz::fail("loadAll gave a non-object");

    ScreensaverMetadata metadata;
    metadata.id = "aquarium";
    for (const char* type : {"number", "bool", "enum"}) {
        ScreensaverSettingDef def;
        def.key = type;
        def.type = type;
        metadata.settings.push_back(def);
    }
    const nlohmann::json merged = ScreensaverSettingsStore::effectiveValues(metadata, *settings);
    for (const auto& [key, value] : merged.items()) {
        if (key == "number" && !value.is_number()) fuzz::fail("a non-number for a number setting");
        if (key == "bool" && !value.is_boolean()) fuzz::fail("a non-boolean for a bool setting");
        if (key == "enum" && !value.is_string()) fuzz::fail("a non-string for an enum setting");
        if (key != "number" && key != "bool" && key != "enum") fuzz::fail("an undeclared key was passed on: " + key);
    }

    // Stored strings may carry any bytes; the save replaces what is not UTF-8 instead of failing.
    ScreensaverSettingsStore::setValue(*settings, "aquarium", "number", 7);
    if (ScreensaverSettingsStore::getValue(*settings, "aquarium", "number") != 7)
        fuzz::fail("a set value does not read back");
    return 0;
}
