#pragma once

#include "keys/KeyManager.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace ovrin {

// A freshly made key pair in OpenSSH form, not yet on disk.
struct GeneratedKey {
    std::string privateKeyText;  // "-----BEGIN OPENSSH PRIVATE KEY-----" ...
    std::string publicKeyLine;   // "<algorithm> <base64> <comment>" without a line feed
    std::string error;           // empty on success, else a sentence for the user
};

// Makes the key in memory: RSA with Mbed TLS, Ed25519 and ECDSA with OpenSSL. `bits` as in KeyGenOptions. The
// private key is encrypted when `passphrase` is not empty. Raising `cancel` ends an RSA generation early.
GeneratedKey generateKeyPair(KeyType type, int32_t bits, const std::string& comment, const std::string& passphrase,
                             const std::atomic<bool>* cancel = nullptr);

// Empty when the options can be generated, else the sentence `KeyManager::generate` returns for them.
std::string checkKeyGenOptions(const KeyGenOptions& options);

// One key generation on its own thread, for a view that must keep drawing while an RSA key is made. The UI thread
// starts it and reads `state` every frame; the worker writes the message first and the state last (release).
// Destroying the job cancels a running generation and joins the thread.
class KeyGenJob final {
public:
    enum class State : int32_t { Idle = 0, Running = 1, Succeeded = 2, Failed = 3 };

    KeyGenJob() = default;
    ~KeyGenJob();
    KeyGenJob(const KeyGenJob&) = delete;
    KeyGenJob& operator=(const KeyGenJob&) = delete;

    // False (and nothing started) while a generation runs. Joins a finished earlier worker first.
    bool start(KeyGenOptions options);
    // Asks a running generation to stop and waits for its thread (an RSA key stops within milliseconds); the state
    // then reads Failed with "Key generation cancelled" unless the key was already written.
    void cancel();
    State state() const { return state_.load(std::memory_order_acquire); }
    bool running() const { return state() == State::Running; }
    // While running: "Generating <type> key..."; afterwards the result: empty on success, else the sentence.
    std::string message() const;
    // The private-key path of the last start.
    std::string targetPath() const;

private:
    void join();

    std::atomic<State> state_{State::Idle};
    std::atomic<bool> cancel_{false};
    mutable std::mutex mutex_;
    std::string message_;
    std::string target_;
    std::thread worker_;  // last: its body reads the members above
};

} // namespace ovrin
