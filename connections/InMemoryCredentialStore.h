#pragma once

#include "connections/ICredentialStore.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ovrin {

// Secrets kept in memory for the life of the process (UI-test mode): nothing is read from or written to disk.
// Locked, because the store is handed to connect workers and other threads.
class InMemoryCredentialStore final : public ICredentialStore {
public:
    InMemoryCredentialStore() = default;
    InMemoryCredentialStore(const InMemoryCredentialStore&) = delete;
    InMemoryCredentialStore& operator=(const InMemoryCredentialStore&) = delete;

    bool store(const std::string& key, const std::string& secret) override;
    std::optional<std::string> load(const std::string& key) override;
    bool remove(const std::string& key) override;
    bool isAvailable() const override { return true; }
    std::string backendName() const override { return "In-Memory (test)"; }

private:
    // 64-bit FNV-1a over the key's bytes.
    struct KeyHash {
        size_t operator()(const std::string& key) const noexcept;
    };

    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::string, KeyHash> secrets_;
};

} // namespace ovrin
