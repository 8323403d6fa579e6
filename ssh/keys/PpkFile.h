#pragma once

#include "ssh/keys/SshWire.h"

#include <cstdint>
#include <string>

namespace ovrin {

// A PuTTY private key file (versions 2 and 3) as read from disk. After decryption `privateBlob` holds the
// plaintext; callers wipe it when done.
struct PpkFile {
    int version = 0;
    std::string algorithm;
    std::string encryption;
    std::string comment;
    std::string keyDerivation;
    std::uint32_t argon2Memory = 0;  // KiB
    std::uint32_t argon2Passes = 0;
    std::uint32_t argon2Parallelism = 0;
    Bytes argon2Salt;
    Bytes publicBlob;
    Bytes privateBlob;
    std::string privateMac;

    bool isEncrypted() const { return encryption != "none"; }
};

// Limits on the passphrase hashing a version 3 file may ask for, so that a crafted file cannot take the
// machine's memory or hours of CPU.
inline constexpr std::uint32_t kMaxArgon2MemoryKiB = 1024 * 1024;
inline constexpr std::uint32_t kMaxArgon2Parallelism = 64;
inline constexpr std::uint64_t kMaxArgon2WorkKiB = 16ull * 1024 * 1024;  // memory times passes

bool isPpkFile(const std::string& path);
bool ppkIsEncrypted(const std::string& path);
bool parsePpkText(const std::string& text, PpkFile& file);

bool decryptPpkV2(PpkFile& file, const std::string& passphrase);
// Empty when the Argon2 parameters are within the limits above, else the sentence for the user.
std::string argon2LimitError(const PpkFile& file);
bool decryptPpkV3(PpkFile& file, const std::string& passphrase, Bytes& macKey);
bool verifyPpkMacV2(const PpkFile& file, const std::string& passphrase);
bool verifyPpkMacV3(const PpkFile& file, const Bytes& macKey);
Bytes buildPpkMacData(const PpkFile& file);

} // namespace ovrin
