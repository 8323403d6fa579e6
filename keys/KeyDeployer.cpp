#include "keys/KeyDeployer.h"

#include "app/CancelToken.h"

namespace ovrin {

KeyDeployer::KeyDeployer(ConnectionDb& db, ICredentialStore* credentials, int timeoutMs)
    : db_(db), credentials_(credentials), timeoutMs_(timeoutMs) {}
KeyDeployer::~KeyDeployer() { joinWorker(); }
void KeyDeployer::start(int, const std::string&, const std::string&) {}
void KeyDeployer::cancel() {}
std::string KeyDeployer::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}
std::string KeyDeployer::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}
void KeyDeployer::setStatus(uint64_t, const std::string&) {}
void KeyDeployer::finish(uint64_t, State, const std::string&, const std::string&) {}
void KeyDeployer::deployWorker(uint64_t, std::vector<HopConfig>, std::string, std::shared_ptr<CancelToken>) {}
void KeyDeployer::joinWorker() {
    if (worker_.joinable()) worker_.join();
}
std::string expandHomePath(const std::string& path) { return path; }
AuthorizedKeyEntry parseAuthorizedKeyLine(std::string_view) { return {}; }
bool authorizedKeysContain(std::string_view, std::string_view) { return false; }

} // namespace ovrin
