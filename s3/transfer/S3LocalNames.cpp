/*
 * Turns object keys into local relative paths that can be created on disk and do not collide. A
 * key is split at its slashes, each part goes through sanitizeLocalName, and uniqueName then
 * reserves the joined path in used_. Folders are remembered in dirs_ so that later keys land in
 * the same place, which means one LocalNameMap has to serve a whole download.
 */
#include "s3/transfer/S3LocalNames.h"

#include <array>
#include <string_view>

namespace ovrin::s3 {
namespace {

// Device names some file systems refuse as a file name whatever the extension; a disk shared with such a system
// (a USB stick, a network share) would refuse the download or open the device.
constexpr std::array<std::string_view, 22> kReservedNames = {
    "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
    "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9",
};

// Changes ASCII letters only; the bytes of other UTF-8 characters pass through unchanged.
std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Takes an unsigned char because UTF-8 bytes above 0x7F would be negative as a signed char and
// count as control characters.
bool isRefusedByte(unsigned char c) {
    if (c < 0x20) return true;
    switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        return true;
    default:
        return false;
    }
}

bool isReserved(const std::string& name) {
    // Compares what precedes the first dot, so "NUL.tar.gz" is reserved and "console.txt" is not.
    const std::string stem = lowerAscii(name.substr(0, name.find('.')));
    for (const auto reserved : kReservedNames)
        if (stem == reserved) return true;
    return false;
}

// Returns at least one part, even for an empty key, which mapFile relies on when it calls back().
// Empty parts are kept: "a//b" gives "a", "" and "b".
std::vector<std::string> splitKey(const std::string& relativeKey) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t slash = relativeKey.find('/', start);
        if (slash == std::string::npos) break;
        parts.push_back(relativeKey.substr(start, slash - start));
        start = slash + 1;
    }
    parts.push_back(relativeKey.substr(start));
    return parts;
}

std::string joinLocal(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

} // namespace

std::string sanitizeLocalName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return "_";
    std::string out = name;
    for (char& c : out)
        if (isRefusedByte(static_cast<unsigned char>(c))) c = '_';
    // Some systems drop trailing dots and spaces, which could make two names one. "notes. "
    // becomes "notes__".
    for (auto it = out.rbegin(); it != out.rend() && (*it == '.' || *it == ' '); ++it) *it = '_';
    if (isReserved(out)) out.insert(out.begin(), '_');
    // Nothing above leaves a separator, but the name is about to become a path component, so make sure of it.
    const size_t slash = out.find_last_of('/');
    if (slash != std::string::npos) out.erase(0, slash + 1);
    if (out.empty() || out == "." || out == "..") return "download";
    return out;
}

std::string LocalNameMap::mapDirectory(const std::string& relativeKey) {
    std::vector<std::string> components = splitKey(relativeKey);
    // A trailing slash leaves an empty last part, which would otherwise turn into an extra folder
    // named "_".
    if (!components.empty() && components.back().empty()) components.pop_back();
    return mapComponents(components);
}

std::string LocalNameMap::mapFile(const std::string& relativeKey) {
    std::vector<std::string> components = splitKey(relativeKey);
    // Copied because pop_back destroys the element.
    const std::string fileName = components.back();
    components.pop_back();
    return uniqueName(mapComponents(components), sanitizeLocalName(fileName));
}

std::string LocalNameMap::mapComponents(const std::vector<std::string>& components) {
    std::string remote;
    std::string local;
    for (const auto& component : components) {
        remote += component;
        remote += '/';
        // Looked up by the unaltered remote path, so a repeated folder gets its first local name
        // back, while "a:b" and "a?b" become "a_b" and "a_b (2)".
        auto it = dirs_.find(remote);
        if (it == dirs_.end()) it = dirs_.emplace(remote, uniqueName(local, sanitizeLocalName(component))).first;
        local = it->second;
    }
    return local;
}

std::string LocalNameMap::uniqueName(const std::string& folder, const std::string& name) {
    std::string candidate = joinLocal(folder, name);
    // Compared in lower case for disks that ignore case: after "Readme.txt", "README.txt" becomes
    // "README (2).txt". Files are not remembered by key, so mapping the same file twice also
    // yields a numbered name.
    if (used_.insert(lowerAscii(candidate)).second) return candidate;
    // A leading dot starts a hidden name, not an extension: ".env" becomes ".env (2)".
    const size_t dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot != 0;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    for (int n = 2;; ++n) {
        candidate = joinLocal(folder, stem + " (" + std::to_string(n) + ")" + extension);
        if (used_.insert(lowerAscii(candidate)).second) return candidate;
    }
}

} // namespace ovrin::s3
