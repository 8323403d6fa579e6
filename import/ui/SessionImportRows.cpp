/*
 * Holds the row and profile rules shared by the session importers. convertKey changes an entry's
 * key fields through references, and statusRow then derives the row's look from those fields, so a
 * row has to be built again after a conversion. The other functions match saved profiles and write
 * the authentication, jump host and note texts of a new one.
 */
#include "import/ui/SessionImportRows.h"

#include "import/PuttySessions.h"
#include "ssh/keys/PpkConvert.h"
#include "ssh/keys/PpkFile.h"

#include <algorithm>
#include <sys/stat.h>

namespace ovrin::session_import {

std::optional<std::string> matchingProfileName(const std::vector<ConnectionProfile>& profiles,
                                               const std::string& host, int port, const std::string& user) {
    for (const ConnectionProfile& profile : profiles) {
        // Host names are compared exactly, so a difference in letter case is no match.
        if (profile.hostname != host || profile.port != port) continue;
        if (!user.empty() && profile.username != user) continue;
        return profile.name;
    }
    return std::nullopt;
}

void convertKey(KeyState key) {
    if (!isPuttyKeyFile(key.keyFile)) return;
    // The converter reads the file with blocking calls: only a regular file is handed to it.
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file passes, while a pipe, which could
    // block the reader, is refused.
    if (::stat(key.keyFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        key.warnings.push_back("PPK conversion failed: " + key.keyFile + " is not a readable key file");
        return;
    }
    if (ppkIsEncrypted(key.keyFile)) {
        key.needsPassphrase = true;
        return;
    }
    PpkConvertResult result = convertPpkFile(key.keyFile, "", "");
    if (!result.ok) {
        key.warnings.push_back("PPK conversion failed: " + result.message);
        return;
    }
    key.convertedKeyPath = result.privateKeyPath;
    // The entry's key path now names the new file, and the warnings about the old format no longer
    // apply.
    key.keyFile = result.privateKeyPath;
    key.converted = true;
    std::erase_if(key.warnings, [](const std::string& w) { return w.find("PPK format") != std::string::npos; });
}

ImportRow statusRow(bool duplicate, const std::string& duplicateText, bool converted, const std::string& keyFile,
                    const std::vector<std::string>& warnings) {
    ImportRow row;
    // Every row starts selected, duplicates included.
    row.selected = true;
    if (duplicate) {
        row.status = "Duplicate";
        row.detail = duplicateText;
        row.duplicate = true;
    } else if (converted) {
        row.status = "Converted";
    } else if (!keyFile.empty() && isPuttyKeyFile(keyFile)) {
        row.actionLabel = "Convert";
        row.detail = "Convert PPK key to OpenSSH format";
    } else if (warnings.empty()) {
        row.status = "Ready";
    } else {
        row.status = "Warning";
        row.detail = joinLines(warnings);
    }
    return row;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

void setAuthentication(ConnectionProfile& profile, const std::string& keyPath) {
    if (!keyPath.empty()) {
        profile.authMethod = "key";
        profile.keyPath = keyPath;
    } else {
        profile.authMethod = "agent";
    }
}

std::string jumpHostText(const std::string& user, const std::string& host, int port) {
    std::string text;
    if (!user.empty()) text = user + "@";
    // The colon test comes first, so front() is never called on an empty host. "fe80::1" with port
    // 2222 becomes "[fe80::1]:2222"; a host already in brackets is left as it is.
    bool bareIpv6 = host.find(':') != std::string::npos && host.front() != '[';
    text += bareIpv6 ? "[" + host + "]" : host;
    if (port > 0 && port != 22) text += ":" + std::to_string(port);
    return text;
}

} // namespace ovrin::session_import
