#pragma once

#include "app/commands/Command.h"
#include "app/commands/KeyChord.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace ovrin {

// Every command by id, the user's chord overrides apart from the default chords, and keybindings.json.
// UI thread only.
class CommandRegistry final {
public:
    CommandRegistry() = default;
    CommandRegistry(const CommandRegistry&) = delete;
    CommandRegistry& operator=(const CommandRegistry&) = delete;

    // An id already present keeps its first command. A command arriving after the bindings file was read picks
    // up the chord the file held for it.
    void registerCommand(Command command);
    // Builds a command from its parts and registers it as registerCommand does. Without the optional parts it has
    // no chord, is listed in the palette and is always enabled.
    void add(std::string id, std::string category, std::string title, std::string description,
             std::function<void()> action, KeyChord chord = {}, bool inPalette = true,
             std::function<bool()> enabled = {});
    // Returns the number of overrides removed with the command (0 or 1).
    size_t unregisterCommand(const std::string& id);

    // The pointer stays valid until that command is unregistered.
    Command* find(const std::string& id);
    const Command* find(const std::string& id) const;

    // Throws std::runtime_error "Unknown command: <id>"; a disabled command does nothing.
    void execute(const std::string& id);

    // The user's overrides first, then default chords of commands without one. Modifiers must be normalised.
    Command* findByChord(int32_t modifiers, int32_t key);
    // The effective chord: the override, else the default chord unless another command's override holds it (the
    // chord then runs that command). Empty for an unknown id or a command without any.
    KeyChord bindingFor(const std::string& id) const;
    // The effective chord as the menus, the palette and the key-bindings page show it; empty when there is none.
    std::string bindingText(const std::string& id) const;
    // Throws std::runtime_error "Unknown command: <id>". None of the binding changes writes the file.
    void setBinding(const std::string& id, KeyChord chord);
    size_t clearBinding(const std::string& id);
    void clearAllBindings();
    // Overrides of registered commands only.
    const std::unordered_map<std::string, KeyChord>& overrides() const { return overrides_; }

    std::vector<Command*> list();
    // Title or description contains the query, ignoring ASCII case; an empty query gives every command.
    std::vector<Command*> search(const std::string& query);

    void loadKeybindings(const std::string& path);
    // False when the file could not be replaced; the old file is then intact.
    bool saveKeybindings(const std::string& path) const;

private:
    std::unordered_map<std::string, Command> commands_;
    std::unordered_map<std::string, KeyChord> overrides_;
    // Chords from the file for ids not registered (yet): a plug-in or snippet command that arrives later, or a
    // plug-in not loaded this run. Kept so the user's choice survives and is written back by every save.
    std::map<std::string, KeyChord> pendingOverrides_;
};

} // namespace ovrin
