#include "keys/KeyGen.h"

namespace ovrin {

GeneratedKey generateKeyPair(KeyType, int32_t, const std::string&, const std::string&, const std::atomic<bool>*) {
    GeneratedKey key;
    key.error = "Not available";
    return key;
}
std::string checkKeyGenOptions(const KeyGenOptions&) { return {}; }

KeyGenJob::~KeyGenJob() { join(); }
bool KeyGenJob::start(KeyGenOptions) { return false; }
void KeyGenJob::cancel() {}
std::string KeyGenJob::message() const {
    std::lock_guard lock(mutex_);
    return message_;
}
std::string KeyGenJob::targetPath() const {
    std::lock_guard lock(mutex_);
    return target_;
}
void KeyGenJob::join() {
    if (worker_.joinable()) worker_.join();
}

} // namespace ovrin
