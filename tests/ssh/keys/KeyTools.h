#pragma once

#include <filesystem>
#include <string>

namespace ovrin::test {

// Key files made by the real tools, for reading and conversion tests.
struct PpkRecipe {
    std::string type;        // puttygen -t: "ed25519", "ecdsa", "rsa", "dsa"
    int version = 3;         // PuTTY key file version 2 or 3
    std::string kdf;         // version 3 with passphrase: "argon2id", "argon2i", "argon2d"
    std::string passphrase;  // empty: unencrypted
    std::string comment = "test key";
};

bool haveTool(const std::string& name);

// Generates a fresh key with puttygen; throws with puttygen's output on failure.
std::filesystem::path makePpk(const std::filesystem::path& dir, const std::string& name, const PpkRecipe& recipe);

// The same file with CRLF line ends.
std::filesystem::path crlfCopy(const std::filesystem::path& file);

// "type base64" of a public key line, without the comment.
std::string publicKeyCore(const std::string& line);

// Runs a shell command line; returns its exit status and puts stdout and stderr in `output`.
int shell(const std::string& commandLine, std::string* output = nullptr);

// ssh-keygen -y of a private key (with its passphrase when given): the public key core, or "" on failure.
std::string sshKeygenPublic(const std::filesystem::path& privateKey, const std::string& passphrase = "");

} // namespace ovrin::test
