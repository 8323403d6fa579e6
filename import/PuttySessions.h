#pragma once

#include <map>
#include <string>
#include <vector>

namespace ovrin {

// One saved SSH session of PuTTY that can become a connection profile.
struct PuttyImportEntry {
    std::string name;      // the session name, percent-decoded
    std::string hostname;  // never empty; a "user@" prefix of the stored host name is split off as PuTTY does
    int port = 22;
    std::string username;
    std::string protocol = "ssh";
    std::string keyFile;
    bool agentForward = false;
    int proxyMethod = 0;  // PuTTY's numbering: 1 SOCKS4 … 5 local command, 6 SSH jump host, 7 SSH exec …
    std::string proxyHost;
    int proxyPort = 0;
    std::string proxyUser;  // "ProxyUsername": the jump host's user for proxy method 6
    std::vector<std::string> warnings;
};

struct PuttyImportResult {
    std::vector<PuttyImportEntry> entries;
    std::vector<std::string> warnings;  // messages that belong to no entry
};

// One session file as stored: its file name (still percent-encoded) and its "Key=Value" lines. Values longer
// than the reader accepts are left out, as if absent.
struct PuttyRawSession {
    std::string keyName;
    std::map<std::string, std::string> values;
};

// The folder PuTTY keeps its sessions in: $PUTTYSESSIONS, else $PUTTYDIR/sessions, else
// ${XDG_CONFIG_HOME:-~/.config}/putty/sessions when the putty folder there exists, else ~/.putty/sessions.
// An empty variable counts as unset.
std::string puttySessionsDirectory();

// Reads every saved session of the folder above. Never throws; problems become warnings.
PuttyImportResult importPuttySessions();
// The same for a given sessions folder.
PuttyImportResult importPuttySessionsFrom(const std::string& directory);

// The text of one session file, lines "Key=Value".
PuttyRawSession parsePuttySessionFile(const std::string& keyName, const std::string& text);
// Turns raw sessions into entries and general warnings, in the order given.
PuttyImportResult puttyEntriesFromSessions(const std::vector<PuttyRawSession>& sessions);

// "%XX" (either case) becomes the byte; any other character is copied.
std::string decodePuttySessionName(const std::string& keyName);
// The file name PuTTY gives a session: each byte outside A-Za-z0-9+-.@_ as %XX in upper-case hex.
std::string encodePuttySessionName(const std::string& name);

// Whether a key file is a PuTTY key: a name ending in ".ppk" (any case), or a regular file whose first line
// begins with "PuTTY-User-Key-File-". Never blocks on a FIFO or device and reads at most a few bytes.
bool isPuttyKeyFile(const std::string& path);

// The display name of a proxy method number ("SOCKS5", "Local command" …).
std::string puttyProxyMethodName(int method);

} // namespace ovrin
