#pragma once

#include "connections/ICredentialStore.h"

#include <string>

namespace ovrin {

// The operating system's own credential store. On Linux the program uses none, so the store answers that it is
// unavailable (with the reason) and the selection takes the encrypted store.
class DpapiStore final : public ICredentialStore {
public:
    bool store(const std::string& key, const std::string& secret) override;
    std::optional<std::string> load(const std::string& key) override;
    bool remove(const std::string& key) override;
    bool isAvailable() const override;
    std::string backendName() const override { return "System keyring"; }

    // Why isAvailable() answers false; empty when it is available.
    std::string unavailableReason() const;
};

} // namespace ovrin
