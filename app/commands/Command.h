#pragma once

#include "app/commands/KeyChord.h"

#include <functional>
#include <string>

namespace ovrin {

// One user action reachable from menus, the command palette and key chords.
struct Command {
    std::string id;        // "app.command_palette", unique in the registry
    std::string category;  // "Application", "View", "Tabs"
    std::string title;     // "Command Palette"
    std::string description;
    std::function<void()> action;
    std::function<bool()> enabled = [] { return true; };
    KeyChord defaultChord;
    bool showInPalette = true;
    // Its chord works wherever the keyboard is (a file browser, a dashboard, the sidebar), not only in a terminal;
    // a text field still keeps the keys it types and edits with.
    bool runsAnywhere = false;
};

} // namespace ovrin
