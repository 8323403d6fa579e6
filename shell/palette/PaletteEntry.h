#pragma once

#include <string>

namespace ovrin {

// One result row of the command palette.
struct PaletteEntry {
    // Object-storage connections come with the subsystem that opens them.
    enum class Kind : int { Command = 0, Profile = 1, SftpTarget = 2 };

    Kind kind = Kind::Command;
    // The command id, or the profile id in decimal.
    std::string id;
    std::string title;
    // A command's description, or "user@host:port" of a profile.
    std::string description;
    std::string category;
    // The effective chord as text; empty when none.
    std::string chord;
    // A command's enabled predicate as it stood when the list was computed.
    bool enabled = true;
};

} // namespace ovrin
