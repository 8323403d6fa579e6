#pragma once

#include <string>
#include <vector>

namespace ovrin {

// Tells SSH private-key files from the rest of a key folder by their first bytes, for the key-file picker: a
// private key is a file whose name does not end in ".pub" and whose text starts with a key header (an armoured
// "-----BEGIN ... PRIVATE KEY-----" line, or a PuTTY key's "PuTTY-User-Key-File-"). Extensions say nothing here:
// OpenSSH's own keys have none.
class PrivateKeyFile final {
public:
    PrivateKeyFile() = delete;

    // Reads at most the first line; false for a folder, a missing or unreadable file and any ".pub" name.
    static bool isPrivateKey(const std::string& path);
    // The names of the private keys directly in the folder, the usual default names first (id_ed25519, id_ecdsa,
    // id_rsa, id_dsa), then the others by name.
    static std::vector<std::string> namesIn(const std::string& folder);
    // The file a picker should show selected: `current` when it is a private key, else the first of namesIn in
    // the folder, else empty. Never a ".pub" file.
    static std::string preselected(const std::string& folder, const std::string& current);
};

} // namespace ovrin
