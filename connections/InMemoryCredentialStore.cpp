#include "connections/InMemoryCredentialStore.h"

namespace ovrin {

size_t InMemoryCredentialStore::KeyHash::operator()(const std::string& key) const noexcept {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : key) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return static_cast<size_t>(hash);
}

bool InMemoryCredentialStore::store(const std::string& key, const std::string& secret) {
    std::lock_guard lock(mutex_);
    secrets_[key] = secret;
    return true;
}

std::optional<std::string> InMemoryCredentialStore::load(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = secrets_.find(key);
    if (it == secrets_.end()) return std::nullopt;
    return it->second;
}

bool InMemoryCredentialStore::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    return secrets_.erase(key) > 0;
}

} // namespace ovrin
