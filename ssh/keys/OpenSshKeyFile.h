#pragma once

#include "ssh/keys/BcryptPbkdf.h"
#include "ssh/keys/SshWire.h"

#include <cstdint>
#include <string>

namespace ovrin {

// Readers of "openssh-key-v1" private key files (the public parts and the key derivation, nothing decrypted).

struct OpenSshKeyFile {
    std::string cipher;  // "none", "aes256-ctr", ...
    std::string kdf;     // "none" or "bcrypt"
    Bytes salt;          // bcrypt only
    std::uint32_t rounds = 0;
    std::string keyType;  // the public key's type name, "ssh-ed25519"
    Bytes publicBlob;
    Bytes privateSection;  // encrypted unless the cipher is "none"

    bool isEncrypted() const { return cipher != "none"; }
};

// Empty when `text` holds such a key whose derivation is within kMaxBcryptRounds; else the sentence for the user.
std::string readOpenSshKeyFile(const std::string& text, OpenSshKeyFile& file);
// The same for a file on disk (so a loader can refuse it before handing it to the SSH library). What was read is
// left in `file` when given (the private section wiped); a file of another format leaves it as it was made.
std::string checkOpenSshKeyFile(const std::string& path, OpenSshKeyFile* file = nullptr);
// "The key file asks for N bcrypt rounds; ..." when `rounds` is above kMaxBcryptRounds, else empty.
std::string bcryptRoundsError(std::uint32_t rounds);

// Writers of OpenSSH key files from the SSH blobs of a key (as found in PuTTY key files).

// "openssh-key-v1" private key, unencrypted.
std::string writeOpenSshPrivateKey(const Bytes& publicBlob, const Bytes& privateFields, const std::string& comment);
// "openssh-key-v1" private key encrypted with aes256-ctr under a bcrypt-derived key (16 rounds, 16-byte salt).
// Empty on failure (an empty passphrase cannot be used).
std::string writeEncryptedOpenSshPrivateKey(const Bytes& publicBlob, const Bytes& privateFields,
                                            const std::string& comment, const std::string& passphrase);

// Traditional PKCS#1 PEM of an RSA key; empty on failure (the reason is logged).
std::string buildRsaPem(const Bytes& publicBlob, const Bytes& privateBlob);
std::string buildOpenSshPublicLine(const std::string& algorithm, const Bytes& publicBlob,
                                   const std::string& comment);

// The private key fields of an "openssh-key-v1" key, starting with the algorithm name.
Bytes dssPrivateFields(const Bytes& publicBlob, const Bytes& privateBlob);
Bytes ed25519PrivateFields(const Bytes& publicBlob, const Bytes& privateBlob);
Bytes ecdsaPrivateFields(const std::string& algorithm, const Bytes& publicBlob, const Bytes& privateBlob);
Bytes rsaPrivateFields(const Bytes& publicBlob, const Bytes& privateBlob);

} // namespace ovrin
