#include "keys/KeyManager.h"

#include "connections/ConnectionDb.h"

namespace ovrin {

std::string KeyManager::sshDir() { return ".ssh"; }
std::vector<KeyInfo> KeyManager::listKeys() { return {}; }
KeyInfo KeyManager::readKeyInfo(const std::string& publicKeyPath) {
    KeyInfo info;
    info.publicKeyPath = publicKeyPath;
    return info;
}
std::vector<int32_t> KeyManager::connectionsUsing(const KeyInfo&) { return {}; }
std::string KeyManager::generate(const KeyGenOptions&, const std::atomic<bool>*) { return "Not available"; }
std::string KeyManager::targetPath(const KeyGenOptions&) { return {}; }
std::string KeyManager::fingerprint(const Bytes&) { return {}; }
std::string KeyManager::publicKeyLine(const std::string&, const Bytes&, const std::string&) { return {}; }
std::string KeyManager::keyTypeName(KeyType) { return "Unknown"; }
std::string KeyManager::defaultFileName(KeyType) { return "id_key"; }

} // namespace ovrin
