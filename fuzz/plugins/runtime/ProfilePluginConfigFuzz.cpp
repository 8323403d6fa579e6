// A connection profile's plug-in configuration as stored text: whatever it holds, parsing never throws, the flag says
// whether it was an object, and the readers find only values of the kinds they promise.
// run-all: -max_len=16384 -timeout=10
#include "fuzz/FuzzSupport.h"
#include "plugins/runtime/ProfilePluginConfig.h"

#include <string>

using namespace ovrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(fuzz::asText(data, size));
    const ParsedProfilePluginConfig parsed = parseProfilePluginConfig(text);
    if (!parsed.config.is_object()) fuzz::fail("the configuration is not an object");
    const bool isObject = nlohmann::json::accept(text) && nlohmann::json::parse(text).is_object();
    if (parsed.valid != (text.empty() || isObject)) fuzz::fail("the valid flag disagrees with the text");
    if (!profilePluginVars(parsed.config).is_object()) fuzz::fail("_vars is not an object");
    for (const auto& [id, entry] : parsed.config.items()) {
        (void)profilePluginEnabled(parsed.config, id);
        if (!entry.is_object()) {
            if (profilePluginEnabled(parsed.config, id)) fuzz::fail("enabled read from a non-object entry");
            continue;
        }
        const auto settings = entry.find("settings");
        if (settings == entry.end() || !settings->is_object()) continue;
        for (const auto& [key, value] : settings->items()) {
            const auto found = profilePluginSetting(parsed.config, id, key);
            if (!found || *found != value) fuzz::fail("a setting read differently from the text");
        }
    }
    return 0;
}
