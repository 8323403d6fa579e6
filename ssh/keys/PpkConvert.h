#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ovrin {

struct PpkConvertResult {
    bool ok = false;
    std::string message;  // the sentence for the user when ok is false
    std::string privateKeyPath;
    std::string publicKeyPath;
};

// Converts a PuTTY key file into an OpenSSH private key file (mode 0600) and a ".pub" file. A key that was
// protected by a passphrase stays protected under the same passphrase in the OpenSSH file. An empty output
// directory means the PuTTY file's own directory. Nothing is ever overwritten: the pair goes under the first of
// the names below that is free, and a name taken meanwhile moves it on to the next.
PpkConvertResult convertPpkFile(const std::string& ppkPath, const std::string& passphrase,
                                const std::string& outputDirectory);

// How many names a conversion tries before it gives up.
inline constexpr int kMaxPpkOutputCandidates = 100;

// The names a conversion may use, in order: <dir>/<stem>, <dir>/<stem>_openssh, then <stem>_openssh_2,
// <stem>_openssh_3 and so on, each with its ".pub" partner.
std::vector<std::pair<std::string, std::string>> ppkOutputCandidates(const std::string& ppkPath,
                                                                     const std::string& outputDirectory);
// The first candidate pair of which neither file exists (the last candidate when all are taken).
std::pair<std::string, std::string> ppkOutputPaths(const std::string& ppkPath, const std::string& outputDirectory);

} // namespace ovrin
