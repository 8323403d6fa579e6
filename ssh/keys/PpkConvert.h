#pragma once

#include <string>
#include <utility>

namespace ovrin {

struct PpkConvertResult {
    bool ok = false;
    std::string message;  // the sentence for the user when ok is false
    std::string privateKeyPath;
    std::string publicKeyPath;
};

// Converts a PuTTY key file into an OpenSSH private key file (mode 0600) and a ".pub" file. A key that was
// protected by a passphrase stays protected under the same passphrase in the OpenSSH file. An empty output
// directory means the PuTTY file's own directory.
PpkConvertResult convertPpkFile(const std::string& ppkPath, const std::string& passphrase,
                                const std::string& outputDirectory);

// The private and public key paths: <dir>/<stem> and <dir>/<stem>.pub, or <stem>_openssh and
// <stem>_openssh.pub when either of the first two exists.
std::pair<std::string, std::string> ppkOutputPaths(const std::string& ppkPath, const std::string& outputDirectory);

} // namespace ovrin
