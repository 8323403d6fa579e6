#include "connections/LazyCredentialStore.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <utility>

namespace ovrin {

LazyCredentialStore::LazyCredentialStore(Factory factory) : factory_(std::move(factory)) {}

ICredentialStore* LazyCredentialStore::opened() const {
    if (!opened_) {
        opened_ = true;
        try {
            if (factory_) store_ = factory_();
        } catch (const std::exception& e) {
            spdlog::error("Credential store could not be opened: {}", e.what());
        }
        factory_ = nullptr;
    }
    return store_.get();
}

bool LazyCredentialStore::store(const std::string& key, const std::string& secret) {
    ICredentialStore* s = opened();
    return s && s->store(key, secret);
}

std::optional<std::string> LazyCredentialStore::load(const std::string& key) {
    ICredentialStore* s = opened();
    return s ? s->load(key) : std::nullopt;
}

bool LazyCredentialStore::remove(const std::string& key) {
    ICredentialStore* s = opened();
    return s && s->remove(key);
}

bool LazyCredentialStore::isAvailable() const {
    const ICredentialStore* s = opened();
    return s && s->isAvailable();
}

std::string LazyCredentialStore::backendName() const {
    const ICredentialStore* s = opened();
    return s ? s->backendName() : "none (the store could not be opened)";
}

} // namespace ovrin
