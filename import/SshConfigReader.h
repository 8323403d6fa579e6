#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ovrin {

// One importable host of the OpenSSH client configuration: a concrete `Host` name with the few settings a
// connection profile can carry and the problems found while reading it.
struct SshConfigHost {
    std::string alias;     // the Host pattern as written, quotes removed; never holds '*' or '?'
    std::string hostName;  // the alias when no block sets one
    std::string user;
    int32_t port = 0;  // 0: none given (consumers use 22)
    std::string identityFile;  // expanded ('~' and %-tokens)
    std::string proxyJump;     // as written, possibly a comma-separated chain
    bool forwardAgent = false;
    std::vector<std::string> localForwards;
    std::vector<std::string> remoteForwards;
    std::vector<std::string> warnings;
};

struct SshConfigImportResult {
    std::vector<SshConfigHost> hosts;    // in the order their Host patterns appear in the expanded text
    std::vector<std::string> warnings;   // about the files as a whole: include expansion first, then Match lines
};

// One `Host` pattern with the option lines that follow it (keyword lower-cased, value unquoted), in text order.
struct SshConfigBlock {
    std::string pattern;
    bool wildcard = false;
    std::vector<std::pair<std::string, std::string>> options;
};

// Limits of include expansion. A tree where every file includes the next one twice grows exponentially, so the
// number of files read, the size of one file and the size of the expanded text are all capped.
struct SshConfigLimits {
    static constexpr int kMaxDepth = 16;
    static constexpr size_t kMaxFilesRead = 1000;
    static constexpr size_t kMaxFileBytes = 4u * 1024 * 1024;
    static constexpr size_t kMaxExpandedBytes = 16u * 1024 * 1024;
    // The work of pairing hosts with their options and wildcard blocks (bytes matched and options applied): a
    // configuration of tens of thousands of hosts and wildcard blocks reads in a fraction of a second, while one
    // built to pair every host with every block stops here instead of taking hours.
    static constexpr uint64_t kMaxMatchWork = 128u * 1024 * 1024;
};

// A reader on a worker thread: the reading stops between two hosts once `cancel` is raised, and `hostsRead` counts
// the hosts read so far. Either may be null.
struct SshConfigReadControl {
    const std::atomic<bool>* cancel = nullptr;
    std::atomic<uint64_t>* hostsRead = nullptr;
};

// Bookkeeping of one expansion: the chain of files being expanded (canonical paths, top file first), the files
// read so far and whether a cap was hit (its warning is given once).
struct SshConfigIncludeState {
    std::vector<std::string> stack;
    size_t filesRead = 0;
    size_t expandedBytes = 0;
    bool capReported = false;
};

// Reads `path` (empty: $HOME, else $USERPROFILE, followed by "/.ssh/config") with every file it includes. Never
// throws for configuration problems: each becomes a warning sentence and the rest is still read.
SshConfigImportResult importSshConfig(const std::string& path, const SshConfigReadControl* control = nullptr);

// The whole pipeline on text already read; `baseDir` resolves relative includes. `topFile`, when given, is the
// canonical path of the file the text came from, so that a file including itself is caught at once.
SshConfigImportResult importSshConfigText(const std::string& text, const std::string& baseDir,
                                          const std::string& topFile = {},
                                          const SshConfigReadControl* control = nullptr);

// Replaces every `Include` line of `text` with the text of the files it names, recursively.
std::string expandIncludes(const std::string& text, const std::string& baseDir, std::vector<std::string>& stack,
                           int depth, std::vector<std::string>& warnings);
std::string expandIncludes(const std::string& text, const std::string& baseDir, SshConfigIncludeState& state,
                           int depth, std::vector<std::string>& warnings);

// The files one `Include` argument names: '~' expanded, relative to `baseDir`, wildcards in any component expanded
// in the manner of glob(7) (regular files only for the last one, sorted in byte order).
std::vector<std::string> resolveIncludePaths(const std::string& argument, const std::string& baseDir);

std::vector<SshConfigBlock> parseHostBlocks(const std::string& expandedText, std::vector<std::string>& warnings);

// "Port 22", "Port=22" and "Port = 22" all give {"Port", "22"}.
std::pair<std::string, std::string> splitKeywordValue(const std::string& line);
// The line up to its first '#' outside double quotes.
std::string stripComment(const std::string& line);
std::string stripQuotes(const std::string& value);
bool globMatch(const std::string& pattern, const std::string& text);
// globMatch paying one of `steps` per step; false (with `steps` at 0) once they run out.
bool globMatchWithin(const std::string& pattern, const std::string& text, uint64_t& steps);

SshConfigHost hostFromBlock(const SshConfigBlock& block);
void applyWildcardBlock(SshConfigHost& host, const SshConfigBlock& block);

std::string expandTilde(const std::string& path);
std::string expandPathTokens(const std::string& path, const std::string& hostName, const std::string& user);

} // namespace ovrin
