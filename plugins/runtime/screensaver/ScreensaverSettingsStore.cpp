/*
 * Keeps the screensaver values as JSON text in one setting and works out what a script gets to
 * see. Reads start at loadAll, which turns unreadable, empty, malformed or non-object text into an
 * empty object, so the lookups can rely on an object at the top. A change loads everything, edits
 * one entry and saves everything, so one change has to finish before the next starts, or the later
 * save drops the earlier edit. Types are checked when the effective values are merged, not when a
 * value is stored.
 */
#include "plugins/runtime/screensaver/ScreensaverSettingsStore.h"

#include "app/settings/SettingsManager.h"

#include <spdlog/spdlog.h>

#include <exception>

namespace ovrin {

nlohmann::json ScreensaverSettingsStore::loadAll(const SettingsManager& settings) {
    std::string text;
    try {
        text = settings.getString(kValuesKey);
    } catch (const std::exception&) {
        return nlohmann::json::object();
    }
    if (text.empty()) return nlohmann::json::object();
    try {
        nlohmann::json parsed = nlohmann::json::parse(text, nullptr, true, false);
        // Valid JSON of another kind, such as [1, 2], counts as empty too, without a warning.
        return parsed.is_object() ? parsed : nlohmann::json::object();
    } catch (const nlohmann::json::exception& e) {
        spdlog::warn("ScreensaverSettingsStore: malformed screensaver.values JSON, ignoring ({})", e.what());
        return nlohmann::json::object();
    }
}

bool ScreensaverSettingsStore::saveAll(SettingsManager& settings, const nlohmann::json& values) {
    try {
        // Text that is not UTF-8 (a script's own default or choice) is stored with U+FFFD in its place rather
        // than losing the whole edit.
        settings.set(kValuesKey, values.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        return true;
    } catch (const std::exception& e) {
        spdlog::warn("ScreensaverSettingsStore: failed to persist values: {}", e.what());
        return false;
    }
}

nlohmann::json ScreensaverSettingsStore::getValue(const SettingsManager& settings, const std::string& id,
                                                  const std::string& key) {
    const nlohmann::json all = loadAll(settings);
    const auto member = all.find(id);
    // Null stands for no stored value, so a stored null looks the same to the caller.
    if (member == all.end() || !member->is_object()) return nullptr;
    const auto value = member->find(key);
    return value == member->end() ? nlohmann::json(nullptr) : *value;
}

void ScreensaverSettingsStore::setValue(SettingsManager& settings, const std::string& id, const std::string& key,
                                        const nlohmann::json& value) {
    nlohmann::json all = loadAll(settings);
    // Indexing a missing id inserts a null, so this one test covers both a new id and an entry of
    // the wrong kind: {"a": 3} becomes {"a": {}} before the key is set.
    if (!all[id].is_object()) all[id] = nlohmann::json::object();
    all[id][key] = value;
    saveAll(settings, all);
}

void ScreensaverSettingsStore::resetValue(SettingsManager& settings, const std::string& id, const std::string& key) {
    nlohmann::json all = loadAll(settings);
    const auto member = all.find(id);
    if (member == all.end() || !member->is_object()) return;
    member->erase(key);
    // An id with no values left goes too: resetting k in {"a": {"k": 1}} stores {}.
    if (member->empty()) all.erase(member);
    saveAll(settings, all);
}

nlohmann::json ScreensaverSettingsStore::effectiveValues(const ScreensaverMetadata& metadata,
                                                         const SettingsManager& settings) {
    return effectiveValuesFrom(metadata, loadAll(settings));
}

nlohmann::json ScreensaverSettingsStore::effectiveValuesFrom(const ScreensaverMetadata& metadata,
                                                             const nlohmann::json& all) {
    nlohmann::json result = nlohmann::json::object();
    if (!all.is_object()) return result;
    const auto member = all.find(metadata.id);
    const nlohmann::json stored =
        member != all.end() && member->is_object() ? *member : nlohmann::json::object();
    for (const ScreensaverSettingDef& def : metadata.settings) {
        const auto value = stored.find(def.key);
        if (value != stored.end()) {
            const bool isBool = def.type == "boolean" || def.type == "bool";
            // Whatever is neither boolean nor number has to be JSON text. A stored 5 for a boolean
            // does not fit and falls through to the default.
            const bool fits = isBool               ? value->is_boolean()
                              : def.type == "number" ? value->is_number()
                                                     : value->is_string();
            if (fits) {
                result[def.key] = *value;
                continue;
            }
        }
        // A setting declared without a default gets no entry unless a fitting value is stored.
        if (const auto* flag = std::get_if<bool>(&def.defaultValue)) result[def.key] = *flag;
        else if (const auto* number = std::get_if<double>(&def.defaultValue)) result[def.key] = *number;
        else if (const auto* text = std::get_if<std::string>(&def.defaultValue)) result[def.key] = *text;
    }
    return result;
}

} // namespace ovrin
