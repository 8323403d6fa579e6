/*
 * Maps command ids to commands, key chords to the command they run, and the user's chords to and
 * from a JSON file. An override sits in overrides_ while its command is registered and in
 * pendingOverrides_ while it is not; loading sorts file entries by that rule and registration
 * moves an entry across, so no id is ever in both. Key lookup and the displayed chord both put
 * overrides before defaults and must keep doing so alike.
 */
#include "app/commands/CommandRegistry.h"

#include "app/platform/AtomicFile.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace ovrin {
namespace {

using nlohmann::json;

std::runtime_error unknownCommand(const std::string& id) { return std::runtime_error("Unknown command: " + id); }

// A missing member is 0, a boolean 0 or 1, a floating-point number is truncated; any other type is an error.
int32_t readChordNumber(const json& entry, const char* name) {
    auto member = entry.find(name);
    if (member == entry.end()) return 0;
    if (member->is_boolean()) return member->get<bool>() ? 1 : 0;
    // Integers keep their low 32 bits and are not refused for size: 4294967295 reads as -1. The
    // unsigned test comes first because is_number_integer holds for unsigned values too.
    if (member->is_number_unsigned()) return static_cast<int32_t>(static_cast<uint32_t>(member->get<uint64_t>()));
    if (member->is_number_integer()) return static_cast<int32_t>(static_cast<uint32_t>(member->get<int64_t>()));
    if (member->is_number_float()) {
        const double truncated = std::trunc(member->get<double>());
        if (!(truncated >= -2147483648.0 && truncated <= 2147483647.0))
            throw std::out_of_range(std::string("\"") + name + "\" is out of range");
        return static_cast<int32_t>(truncated);
    }
    throw std::invalid_argument(std::string("\"") + name + "\" must be a number, but is " + member->type_name());
}

KeyChord readChord(const json& entry) {
    KeyChord chord;
    chord.key = readChordNumber(entry, "key");
    chord.modifiers = readChordNumber(entry, "modifiers");
    return chord;
}

std::string asciiLower(std::string text) {
    // The unsigned cast matters for UTF-8 bytes above 127: std::tolower is undefined for negative
    // values other than EOF.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

json chordJson(const KeyChord& chord) { return json{{"key", chord.key}, {"modifiers", chord.modifiers}}; }

} // namespace

void CommandRegistry::registerCommand(Command command) {
    if (commands_.contains(command.id)) return;
    auto pending = pendingOverrides_.find(command.id);
    if (pending != pendingOverrides_.end()) {
        overrides_[command.id] = pending->second;
        pendingOverrides_.erase(pending);
    }
    std::string id = command.id;
    commands_.emplace(std::move(id), std::move(command));
}

void CommandRegistry::add(std::string id, std::string category, std::string title, std::string description,
                          std::function<void()> action, KeyChord chord, bool inPalette,
                          std::function<bool()> enabled) {
    Command c;
    c.id = std::move(id);
    c.category = std::move(category);
    c.title = std::move(title);
    c.description = std::move(description);
    c.action = std::move(action);
    // An empty function must not replace the default that returns true: execute treats an empty
    // `enabled` as disabled, so the command would never run.
    if (enabled) c.enabled = std::move(enabled);
    c.defaultChord = chord;
    c.showInPalette = inPalette;
    registerCommand(std::move(c));
}

size_t CommandRegistry::unregisterCommand(const std::string& id) {
    commands_.erase(id);
    // The override is dropped, not moved to pendingOverrides_, so the next save omits it and the
    // same id registered again has its default chord.
    return overrides_.erase(id);
}

Command* CommandRegistry::find(const std::string& id) {
    auto it = commands_.find(id);
    return it == commands_.end() ? nullptr : &it->second;
}

const Command* CommandRegistry::find(const std::string& id) const {
    auto it = commands_.find(id);
    return it == commands_.end() ? nullptr : &it->second;
}

void CommandRegistry::execute(const std::string& id) {
    Command* command = find(id);
    if (!command) throw unknownCommand(id);
    if (!command->enabled || !command->enabled()) return;
    // A copy, because an action may unregister its own command (a snippet deleting itself).
    auto action = command->action;
    // `command` may dangle once the action has run, so nothing after this call may use it;
    // exceptions reach the caller.
    action();
}

Command* CommandRegistry::findByChord(int32_t modifiers, int32_t key) {
    // Key 0 means no chord; without this test, modifiers 0 and key 0 would match a command that
    // has no default chord.
    if (key == 0) return nullptr;
    const KeyChord wanted{modifiers, key};
    for (const auto& [id, chord] : overrides_) {
        if (chord == wanted) return find(id);
    }
    for (auto& [id, command] : commands_) {
        // An override replaces the default rather than adding to it: a command moved from Ctrl+K
        // to Ctrl+J no longer answers to Ctrl+K.
        if (!overrides_.contains(id) && command.defaultChord == wanted) return &command;
    }
    return nullptr;
}

KeyChord CommandRegistry::bindingFor(const std::string& id) const {
    if (auto it = overrides_.find(id); it != overrides_.end()) return it->second;
    const Command* command = find(id);
    if (!command) return {};
    // A default chord that the user gave to another command runs that one (overrides are looked up first): this
    // command has no chord then, and nothing shows one for it.
    for (const auto& [other, chord] : overrides_)
        if (!command->defaultChord.isEmpty() && chord == command->defaultChord) return {};
    return command->defaultChord;
}

std::string CommandRegistry::bindingText(const std::string& id) const {
    const KeyChord chord = bindingFor(id);
    return keyChordToText(chord.modifiers, chord.key);
}

void CommandRegistry::setBinding(const std::string& id, KeyChord chord) {
    // The check keeps unregistered ids out of overrides_, which findByChord relies on when it
    // looks up the id. Other commands holding the same chord are left as they are.
    if (!commands_.contains(id)) throw unknownCommand(id);
    overrides_[id] = chord;
}

size_t CommandRegistry::clearBinding(const std::string& id) {
    // At most one of the two maps holds the id, so the sum is 0 or 1.
    return overrides_.erase(id) + pendingOverrides_.erase(id);
}

void CommandRegistry::clearAllBindings() {
    overrides_.clear();
    pendingOverrides_.clear();
}

std::vector<Command*> CommandRegistry::list() {
    std::vector<Command*> result;
    result.reserve(commands_.size());
    // The map's order is unspecified and may change as commands come and go; a caller needing an
    // order must sort.
    for (auto& [id, command] : commands_) result.push_back(&command);
    return result;
}

std::vector<Command*> CommandRegistry::search(const std::string& query) {
    const std::string needle = asciiLower(query);
    std::vector<Command*> result;
    for (auto& [id, command] : commands_) {
        if (asciiLower(command.title).find(needle) != std::string::npos ||
            asciiLower(command.description).find(needle) != std::string::npos)
            result.push_back(&command);
    }
    return result;
}

void CommandRegistry::loadKeybindings(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        const json root = json::parse(text);
        if (!root.is_object()) return;
        for (const auto& [id, entry] : root.items()) {
            if (!entry.is_object()) continue;
            if (!commands_.contains(id)) {
                // Not ours to judge yet: a malformed entry for an absent command is skipped, a sound one kept.
                try {
                    const KeyChord chord = readChord(entry);
                    if (!chord.isEmpty()) pendingOverrides_[id] = chord;
                } catch (const std::exception&) {
                }
                continue;
            }
            // For a registered command a malformed entry ends the loop: the exception goes to the
            // outer handler, and the chords read before it stay in force.
            const KeyChord chord = readChord(entry);
            if (!chord.isEmpty()) overrides_[id] = chord;
        }
    } catch (const std::exception& e) {
        spdlog::warn("Failed to load keybindings from {}: {}", path, e.what());
    }
}

bool CommandRegistry::saveKeybindings(const std::string& path) const {
    json root = json::object();
    // The json object sorts its keys, so the file's order does not follow the unordered map.
    // Default chords are not written.
    for (const auto& [id, chord] : pendingOverrides_) root[id] = chordJson(chord);
    for (const auto& [id, chord] : overrides_) root[id] = chordJson(chord);
    // With the default handler, dump throws on an id that is not valid UTF-8; replacing the bad
    // bytes lets the other chords be saved.
    const std::string text = root.dump(2, ' ', false, json::error_handler_t::replace);
    std::string error;
    if (!platform::AtomicFile::write(path, text, &error)) {
        spdlog::warn("Failed to save keybindings to {}: {}", path, error);
        return false;
    }
    return true;
}

} // namespace ovrin
