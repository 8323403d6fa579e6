/*
 * Keeps typed preference values beside their definitions and moves them between memory and a JSON
 * file. Definitions must be added before a key can be read or set; file members that have none yet
 * are held aside and picked up when their definition arrives, so sections may be added before or
 * after loading. Values from the file and from callers go through the same check, which clamps
 * numbers and throws on an unlisted enum choice. One non-recursive mutex guards definitions,
 * values, held members and the dirty flag, so helpers that expect it held must not call the public
 * methods.
 */
#include "app/settings/SettingsManager.h"

#include "app/EventBus.h"
#include "app/Events.h"
#include "app/platform/AtomicFile.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <utility>

namespace ovrin {
namespace {

using nlohmann::json;

// Names older versions wrote; read once into their new keys and never written again.
constexpr std::pair<const char*, const char*> kLegacyTopLevel[] = {
    {"appTheme", "ui.theme"},
    {"accentColor", "ui.accent_color"},
    {"terminalColorScheme", "terminal.color_scheme"},
};
// These names are looked up inside the old nested object, not at the top level of the file.
constexpr std::pair<const char*, const char*> kLegacyCursor[] = {
    {"shape", "terminal.cursor_shape"},
    {"colorEnabled", "terminal.cursor_color_enabled"},
    {"color", "terminal.cursor_color"},
};
constexpr const char* kLegacyCursorObject = "cursor";

// load uses this to leave old names out of the held members; otherwise every save would write them
// back beside their new keys.
bool isLegacyName(const std::string& name) {
    if (name == kLegacyCursorObject) return true;
    return std::any_of(std::begin(kLegacyTopLevel), std::end(kLegacyTopLevel),
                       [&](const auto& pair) { return name == pair.first; });
}

// A key already present in the file always wins over its legacy spelling.
void migrateLegacyKeys(json& root) {
    for (const auto& [legacy, current] : kLegacyTopLevel) {
        if (root.contains(legacy) && !root.contains(current)) root[current] = root[legacy];
    }
    auto cursor = root.find(kLegacyCursorObject);
    if (cursor == root.end() || !cursor->is_object()) return;
    // Copied first, because the loop adds members to the root this object belongs to.
    const json cursorObject = *cursor;
    for (const auto& [legacy, current] : kLegacyCursor) {
        if (cursorObject.contains(legacy) && !root.contains(current)) root[current] = cursorObject[legacy];
    }
}

// A stored member of the wrong JSON type yields nothing, so the setting keeps its current value.
std::optional<SettingValue> fromJson(const SettingDef& def, const json& member) {
    switch (def.type) {
    case SettingType::Bool:
        if (member.is_boolean()) return SettingValue(member.get<bool>());
        return std::nullopt;
    case SettingType::Int:
        // Tested first because is_number_integer is also true for unsigned numbers. Only the low
        // 32 bits are kept, before any clamping: 4294967297 arrives as 1. A number written as 3.0
        // matches neither test and yields nothing.
        if (member.is_number_unsigned())
            return SettingValue(static_cast<int32_t>(static_cast<uint32_t>(member.get<uint64_t>())));
        if (member.is_number_integer())
            return SettingValue(static_cast<int32_t>(static_cast<uint32_t>(member.get<int64_t>())));
        return std::nullopt;
    case SettingType::Float:
        // Whole numbers are accepted too, so a stored 14 loads as 14.0.
        if (member.is_number()) return SettingValue(static_cast<float>(member.get<double>()));
        return std::nullopt;
    case SettingType::String:
    case SettingType::Enum:
    case SettingType::Color:
        if (member.is_string()) return SettingValue(member.get<std::string>());
        return std::nullopt;
    }
    return std::nullopt;
}

// Floats are widened to double, the library's own number type: 0.1f is written as about
// 0.10000000149 and narrows back to the same float on load. A NaN is dumped as null, which
// fromJson then refuses for a float setting.
json toJson(const SettingValue& value) {
    return std::visit(
        [](const auto& v) -> json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, float>)
                return json(static_cast<double>(v));
            else
                return json(v);
        },
        value);
}

// Both bounds are inclusive: with a range of 8 to 72, 5 becomes 8 and 72 stays 72.
template <typename T>
T clampToRange(T v, T lo, T hi) {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;  // a NaN compares false both ways and passes unchanged
}

} // namespace

SettingsManager::SettingsManager(std::string path, EventBus* bus) : path_(std::move(path)), bus_(bus) {}

void SettingsManager::addSection(std::vector<SettingDef> definitions) {
    std::lock_guard lock(mutex_);
    for (auto& def : definitions) {
        // A key that is already known keeps its current value. Its second definition is still
        // appended, but lookup goes on returning the first.
        if (!values_.contains(def.key)) {
            values_.emplace(def.key, def.defaultValue);
            applyKept(def);
        }
        definitions_.push_back(std::move(def));
    }
}

void SettingsManager::applyKept(const SettingDef& def) {
    auto member = kept_.find(def.key);
    // Nothing was held for this key, so the default just stored by addSection stands.
    if (member == kept_.end()) return;
    // From now on the definition owns the key: save writes the checked value, not the raw member.
    const json stored = *member;
    // Erasing invalidates the iterator, hence the copy above. The member goes even if its value
    // proves unusable, and the next save then writes the default in its place.
    kept_.erase(member);
    const auto value = fromJson(def, stored);
    if (!value) return;
    try {
        // Stored directly rather than through set, which would lock the mutex the caller already
        // holds.
        values_[def.key] = checked(def, *value);
    } catch (const std::exception& e) {
        spdlog::warn("Failed to load setting '{}': {}", def.key, e.what());
    }
}

void SettingsManager::load() {
    if (path_.empty()) return;
    std::ifstream in(path_, std::ios::binary);
    if (!in) return;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    json root;
    try {
        root = json::parse(text);
        if (root.is_object()) migrateLegacyKeys(root);
    } catch (const std::exception& e) {
        spdlog::warn("Failed to parse settings file: {}", e.what());
        // An unparsable file changes nothing: current values, held members and the dirty flag all
        // stay as they were.
        return;
    }

    // Values are collected under the lock but applied after it is released, since set takes the
    // same mutex.
    std::vector<std::pair<std::string, SettingValue>> taken;
    json kept = json::object();
    if (root.is_object()) {
        std::lock_guard lock(mutex_);
        for (const auto& def : definitions_) {
            auto member = root.find(def.key);
            if (member == root.end()) continue;
            if (auto value = fromJson(def, *member)) taken.emplace_back(def.key, std::move(*value));
        }
        for (const auto& [name, member] : root.items()) {
            // A defined key whose member had the wrong type is not held either, so the next save
            // replaces that member with the current value.
            if (!values_.contains(name) && !isLegacyName(name)) kept[name] = member;
        }
    }
    {
        std::lock_guard lock(mutex_);
        kept_ = std::move(kept);
    }
    // Through set, so stored values are clamped and checked like typed ones, and listeners hear of each.
    for (auto& [key, value] : taken) {
        // Caught for each key, so one stale enum choice does not stop the settings after it from
        // loading.
        try {
            set(key, std::move(value));
        } catch (const std::exception& e) {
            spdlog::warn("Failed to load setting '{}': {}", key, e.what());
        }
    }
    // Each set above marked the store dirty, though it only repeated what the file holds. Values
    // taken from legacy names are no exception: the file keeps its old spelling until the next
    // save.
    std::lock_guard lock(mutex_);
    dirty_ = false;
}

json SettingsManager::document() const {
    json doc = json::object();
    // The lookup in values_ cannot fail, because addSection stores a value for every definition it
    // appends.
    for (const auto& def : definitions_) doc[def.key] = toJson(values_.at(def.key));
    for (const auto& [name, member] : kept_.items()) {
        if (!doc.contains(name)) doc[name] = member;
    }
    return doc;
}

bool SettingsManager::save() {
    if (path_.empty()) return true;
    std::string text;
    {
        std::lock_guard lock(mutex_);
        // Text fields deliver UTF-8, but a stray invalid byte must not make the whole file unwritable.
        text = document().dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    }
    // The text was built under the lock, but the disk write runs without it, so getters on other
    // threads do not wait for the disk. A failed write leaves the dirty flag alone, and a later
    // saveIfDirty tries again.
    std::string error;
    if (!platform::AtomicFile::write(path_, text, &error)) {
        spdlog::error("Failed to write settings to {}: {}", path_, error);
        return false;
    }
    std::lock_guard lock(mutex_);
    dirty_ = false;
    return true;
}

bool SettingsManager::saveIfDirty() {
    if (!isDirty()) return true;
    return save();
}

bool SettingsManager::isDirty() const {
    std::lock_guard lock(mutex_);
    return dirty_;
}

// The reference points into definitions_, which addSection may reallocate, so it must not be used
// after the mutex is released.
const SettingDef& SettingsManager::lookup(const std::string& key) const {
    for (const auto& def : definitions_) {
        if (def.key == key) return def;
    }
    throw std::invalid_argument("Unknown setting: " + key);
}

SettingValue SettingsManager::storedValue(const std::string& key) const {
    std::lock_guard lock(mutex_);
    // Called only for its exception, which names the unknown key. The value is returned as a copy
    // and stays valid once the lock is gone.
    lookup(key);
    return values_.at(key);
}

// These getters do not convert: asking for a type other than the stored one throws
// std::bad_variant_access.
bool SettingsManager::getBool(const std::string& key) const { return std::get<bool>(storedValue(key)); }
int32_t SettingsManager::getInt(const std::string& key) const { return std::get<int32_t>(storedValue(key)); }
float SettingsManager::getFloat(const std::string& key) const { return std::get<float>(storedValue(key)); }
std::string SettingsManager::getString(const std::string& key) const {
    return std::get<std::string>(storedValue(key));
}

// A value of the wrong type throws from std::get instead of being converted. Colours are only
// required to be strings; their format is not examined here.
SettingValue SettingsManager::checked(const SettingDef& def, SettingValue value) const {
    switch (def.type) {
    case SettingType::Bool:
        (void)std::get<bool>(value);
        return value;
    case SettingType::Int:
        return clampToRange(std::get<int32_t>(value), def.intMin, def.intMax);
    case SettingType::Float:
        return clampToRange(std::get<float>(value), def.floatMin, def.floatMax);
    case SettingType::Enum: {
        const auto& text = std::get<std::string>(value);
        if (std::find(def.choices.begin(), def.choices.end(), text) == def.choices.end())
            throw std::invalid_argument("Invalid enum value '" + text + "' for setting " + def.key);
        return value;
    }
    case SettingType::String:
    case SettingType::Color:
        (void)std::get<std::string>(value);
        return value;
    }
    return value;
}

void SettingsManager::set(const std::string& key, SettingValue value) {
    {
        std::lock_guard lock(mutex_);
        const SettingDef& def = lookup(key);
        // If the check throws, the old value and the dirty flag are untouched and no event is
        // sent. An accepted value is not compared with the old one, so setting the same value
        // again still marks the store dirty and publishes.
        values_[key] = checked(def, std::move(value));
        dirty_ = true;
    }
    // Handlers run with no lock held: they read the new value and may change other settings.
    if (bus_) bus_->publish(Events::SettingChanged{key});
}

bool SettingsManager::equalsDefault(const std::string& key) const {
    const SettingDef& def = lookup(key);
    auto it = values_.find(key);
    // Same alternative and equal; float compares as float, so a NaN never equals.
    return it == values_.end() || it->second == def.defaultValue;
}

bool SettingsManager::isDefault(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return equalsDefault(key);
}

void SettingsManager::resetToDefault(const std::string& key) {
    SettingValue defaultValue;
    {
        std::lock_guard lock(mutex_);
        // Already at the default: no event and no dirty mark. An unknown key throws here.
        if (equalsDefault(key)) return;
        defaultValue = lookup(key).defaultValue;
    }
    set(key, std::move(defaultValue));
}

std::vector<std::string> SettingsManager::sections() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& def : definitions_) {
        // A section is listed where it first appears, so definitions added to it later do not list
        // it twice or move it.
        if (std::find(names.begin(), names.end(), def.section) == names.end()) names.push_back(def.section);
    }
    return names;
}

std::vector<SettingDef> SettingsManager::definitions() const {
    std::lock_guard lock(mutex_);
    return definitions_;
}

std::vector<SettingDef> SettingsManager::definitionsInSection(const std::string& section) const {
    std::lock_guard lock(mutex_);
    std::vector<SettingDef> result;
    for (const auto& def : definitions_) {
        if (def.section == section) result.push_back(def);
    }
    return result;
}

// Only the list changes: the current value is not checked against it, no event is sent, and an
// unknown key is ignored without an exception.
void SettingsManager::setChoices(const std::string& key, std::vector<std::string> choices) {
    std::lock_guard lock(mutex_);
    for (auto& def : definitions_) {
        if (def.key == key) {
            def.choices = std::move(choices);
            return;
        }
    }
}

} // namespace ovrin
