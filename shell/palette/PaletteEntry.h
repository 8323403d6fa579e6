#pragma once

#include <string>

namespace ovrin {

// One result row of the command palette.
struct PaletteEntry {
    enum class Kind : int { Command = 0, Profile = 1, SftpTarget = 2, ObjectStorage = 3 };

    Kind kind = Kind::Command;
    // The command id, or the profile's or object-storage connection's id in decimal.
    std::string id;
    std::string title;
    // A command's description, "user@host:port" of a profile, or the host of a connection's endpoint.
    std::string description;
    std::string category;
    // The effective chord as text; empty when none.
    std::string chord;
    // A command's enabled predicate as it stood when the list was computed.
    bool enabled = true;
};

} // namespace ovrin
