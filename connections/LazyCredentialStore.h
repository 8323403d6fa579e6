#pragma once

#include "connections/ICredentialStore.h"

#include <functional>
#include <memory>
#include <string>

namespace ovrin {

// A credential store opened at its first use instead of at start-up: opening one writes its key and database to
// the disk on a first start, while most starts read no secret before the first window is on screen. The factory
// runs once, on the first call of any operation; when it throws, the store stays unavailable (and says why in
// the log) rather than letting the error reach the caller. UI thread only, as the stores it opens.
class LazyCredentialStore final : public ICredentialStore {
public:
    using Factory = std::function<std::unique_ptr<ICredentialStore>()>;
    explicit LazyCredentialStore(Factory factory);
    LazyCredentialStore(const LazyCredentialStore&) = delete;
    LazyCredentialStore& operator=(const LazyCredentialStore&) = delete;

    bool store(const std::string& key, const std::string& secret) override;
    std::optional<std::string> load(const std::string& key) override;
    bool remove(const std::string& key) override;
    bool isAvailable() const override;
    std::string backendName() const override;

    bool isOpened() const { return opened_; }

private:
    // The opened store; null when opening failed.
    ICredentialStore* opened() const;

    mutable Factory factory_;
    mutable std::unique_ptr<ICredentialStore> store_;
    mutable bool opened_ = false;
};

} // namespace ovrin
