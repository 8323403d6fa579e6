#pragma once

#include <optional>
#include <string>

namespace ovrin {

// The process-wide secret store. Records keep only the key of their secret (their credentialRef); the store maps
// the key to the secret. Secrets are byte strings; the empty string is a secret, distinct from none.
// Operations never throw: failures are false or an empty answer, logged by the store.
class ICredentialStore {
public:
    virtual ~ICredentialStore() = default;
    // Writes or replaces the secret under the key; true only when it was stored.
    virtual bool store(const std::string& key, const std::string& secret) = 0;
    virtual std::optional<std::string> load(const std::string& key) = 0;
    // True only when something was deleted.
    virtual bool remove(const std::string& key) = 0;
    virtual bool isAvailable() const = 0;
    // Names the back end really in use, for the log and the user interface.
    virtual std::string backendName() const = 0;
};

} // namespace ovrin
