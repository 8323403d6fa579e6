#pragma once

#include "ssh/SshSession.h"  // expandUserPath, shared with the connection editor and the connect workers
#include "ssh/keys/SshWire.h"  // Bytes, base64Decode, base64Encode

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace ovrin {

class ConnectionDb;

enum class KeyType : int32_t { Ed25519 = 0, Rsa = 1, Ecdsa = 2, Dsa = 3, Unknown = 4 };

// One key pair of the key folder, as its public-key file describes it.
struct KeyInfo {
    std::string privateKeyPath;  // the public path without ".pub"; empty when it does not end so
    std::string publicKeyPath;
    std::string publicKey;  // the file's first line without its line feed
    KeyType type = KeyType::Unknown;
    int32_t bits = 0;
    std::string fingerprint;  // "SHA256:..." of the blob; empty when there is no decodable blob
    std::string comment;
    std::string algorithm;  // first token of the line, "ssh-ed25519"
    int64_t modified = 0;   // seconds since 1970 of the private file (else the public one); 0 when unknown
    std::vector<int32_t> usedBy;  // profile ids, in the database's order
};

// What `KeyManager::generate` creates.
struct KeyGenOptions {
    KeyType type = KeyType::Ed25519;
    int32_t bits = 0;         // RSA and ECDSA; below 1 selects 4096 (RSA) or 256 (ECDSA)
    std::string comment;      // one line: NUL, CR and LF are refused
    std::string passphrase;   // empty: the private key is stored unencrypted
    std::string directory;    // empty: KeyManager::sshDir(); a leading "~" is the home folder
    std::string fileName;     // empty: the type's default ("id_ed25519", "id_rsa", "id_ecdsa", ...)
};

// The user's own SSH keys: lists the key folder, tells which saved connections use each key, generates new key
// pairs in-process and forms public-key lines for keys an agent offers. Keeps nothing but the database reference;
// every call reads the disk afresh.
class KeyManager final {
public:
    // Bytes read at most from a public-key file: a longer first line is not a key.
    static constexpr size_t kMaxPublicKeyLine = 16 * 1024;

    explicit KeyManager(ConnectionDb& db) : db_(db) {}
    KeyManager(const KeyManager&) = delete;
    KeyManager& operator=(const KeyManager&) = delete;

    // HOME (else USERPROFILE) + "/.ssh"; ".ssh" when neither is set.
    static std::string sshDir();

    // The "*.pub" regular files of the key folder, newest first. Never throws: a missing folder gives an empty list
    // and a warning in the log, an entry that cannot be read is left out.
    std::vector<KeyInfo> listKeys();
    // One public-key file; `usedBy` stays empty. Never throws.
    static KeyInfo readKeyInfo(const std::string& publicKeyPath);
    std::vector<int32_t> connectionsUsing(const KeyInfo& key);

    // Creates the key pair: the private key (mode 0600; OpenSSH format, aes256-ctr with bcrypt when a passphrase is
    // given) and "<name>.pub" (mode 0644), both or neither, never replacing a file. Empty on success, else a
    // sentence for the user. Blocks for as long as the key takes (RSA 4096: up to a few seconds) and touches no
    // shared state, so it may run on any thread; raising `cancel` ends an RSA generation early with
    // "Key generation cancelled" and writes nothing.
    static std::string generate(const KeyGenOptions& options, const std::atomic<bool>* cancel = nullptr);
    // The private-key path `generate` writes for these options (folder + "/" + file name); the .pub is beside it.
    // A form's "already exists" warning looks at this path and at its ".pub".
    static std::string targetPath(const KeyGenOptions& options);

    // "SHA256:" and the unpadded Base64 of the blob's SHA-256; empty for an empty blob.
    static std::string fingerprint(const Bytes& blob);
    // "<algorithm> <base64>[ <comment>]" with control bytes of the comment turned into spaces; empty when the
    // algorithm or the blob is empty.
    static std::string publicKeyLine(const std::string& algorithm, const Bytes& blob, const std::string& comment);
    static std::string keyTypeName(KeyType type);
    static std::string defaultFileName(KeyType type);

private:
    ConnectionDb& db_;
};

} // namespace ovrin
