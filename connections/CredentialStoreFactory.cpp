#include "connections/CredentialStoreFactory.h"

#include "connections/EncryptedStore.h"
#include "connections/platform/DpapiStore.h"

#include <spdlog/spdlog.h>

namespace ovrin {

std::unique_ptr<ICredentialStore> createCredentialStore(const std::string& configDir) {
    auto system = std::make_unique<DpapiStore>();
    if (system->isAvailable()) {
        spdlog::info("Credential store: {}", system->backendName());
        return system;
    }
    // On this platform that is the ordinary case, not a fault: the program's own store is where secrets live.
    spdlog::info("Credentials: {}", system->unavailableReason());
    std::unique_ptr<ICredentialStore> fallback = std::make_unique<EncryptedStore>(configDir);
    spdlog::info("Credential store: {}", fallback->backendName());
    return fallback;
}

} // namespace ovrin
