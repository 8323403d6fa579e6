/*
 * Recognises private key files by their first bytes and lists them for a picker. namesIn runs
 * isPrivateKey on each entry of a folder and sorts by defaultRank, and preselected falls back to
 * the first of that list. Nothing is cached, so each call goes back to the disk and opens the
 * candidates again.
 */
#include "ssh/keys/PrivateKeyFile.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace ovrin {

namespace fs = std::filesystem;

namespace {

// No key header is longer than this; a file is never read further.
constexpr size_t kHeaderBytes = 80;

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Position in the list of usual names, 0 for id_ed25519 to 3 for id_dsa; other names share rank 4
// and so sort after them, by name.
int defaultRank(const std::string& name) {
    static const std::array<const char*, 4> kDefaults = {"id_ed25519", "id_ecdsa", "id_rsa", "id_dsa"};
    for (size_t i = 0; i < kDefaults.size(); ++i)
        if (name == kDefaults[i]) return static_cast<int>(i);
    return static_cast<int>(kDefaults.size());
}

} // namespace

bool PrivateKeyFile::isPrivateKey(const std::string& path) {
    if (path.empty() || endsWith(path, ".pub")) return false;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string head(kHeaderBytes, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    if (head.rfind("PuTTY-User-Key-File-", 0) == 0) return true;
    if (head.rfind("-----BEGIN ", 0) != 0) return false;
    std::string line = head.substr(0, head.find('\n'));
    // Drops the CR of a CRLF line end, which would otherwise make the ending test fail.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return endsWith(line, "PRIVATE KEY-----");
}

std::vector<std::string> PrivateKeyFile::namesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error_code overloads a missing or unreadable folder gives an empty list, and an
    // error midway keeps the names found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (isPrivateKey(it->path().string())) names.push_back(name);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const int ra = defaultRank(a), rb = defaultRank(b);
        return ra != rb ? ra < rb : a < b;
    });
    return names;
}

std::string PrivateKeyFile::preselected(const std::string& folder, const std::string& current) {
    if (isPrivateKey(current)) return current;
    if (folder.empty()) return {};
    const std::vector<std::string> names = namesIn(folder);
    return names.empty() ? std::string() : (fs::path(folder) / names.front()).string();
}

} // namespace ovrin
