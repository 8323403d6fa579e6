#pragma once

#include "connections/ConnectionProfile.h"
#include "import/ui/ImportDialog.h"

#include <optional>
#include <string>
#include <vector>

namespace ovrin {

// What the PuTTY and MobaXterm import dialogs share: both list saved sessions with a host, port, user and key,
// mark those a saved profile already covers, and offer to convert a PuTTY key per row.
namespace session_import {

// The name of the first profile with this host name and port and, when `user` is not empty, this user.
std::optional<std::string> matchingProfileName(const std::vector<ConnectionProfile>& profiles,
                                               const std::string& host, int port, const std::string& user);

// The key fields of one row's entry, changed by a conversion.
struct KeyState {
    std::string& keyFile;
    std::string& convertedKeyPath;
    bool& converted;
    bool& needsPassphrase;
    std::vector<std::string>& warnings;
};

// Converts the PuTTY key of one entry into an OpenSSH key pair beside it. An encrypted key only sets
// needsPassphrase; a failure adds the warning "PPK conversion failed: " with the reason.
void convertKey(KeyState key);

// The status, tooltip and action of a row: a duplicate, a converted key, a convertible key ("Convert"),
// no warnings ("Ready") or warnings, in that order of precedence. The action itself is set by the caller.
ImportRow statusRow(bool duplicate, const std::string& duplicateText, bool converted, const std::string& keyFile,
                    const std::vector<std::string>& warnings);

// Lines joined with line feeds, without a final one.
std::string joinLines(const std::vector<std::string>& lines);

// The key a profile authenticates with ("key" with its path, else "agent").
void setAuthentication(ConnectionProfile& profile, const std::string& keyPath);

// A jump host text: [user@]host[:port], the port left out when it is 22 or not above 0; an IPv6 literal host is
// put in brackets so the port stays separable.
std::string jumpHostText(const std::string& user, const std::string& host, int port);

} // namespace session_import
} // namespace ovrin
