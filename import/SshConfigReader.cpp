/*
 * Turns SSH client configuration text into a list of hosts in three stages. Include lines are
 * first replaced in place by the text of the files they name, giving one long text; that text is
 * then cut into one block per Host pattern; finally each block without a wildcard becomes a host
 * and takes missing values from the wildcard blocks that match its name. The include recursion
 * shares one state that holds the files being read and the size caps, and the host stage shares
 * one work budget. Trouble on the way ends up as warning text beside the hosts already built.
 * Cleaning to valid UTF-8 comes last, so matching and file access work on the text before that
 * step.
 */
#include "import/SshConfigReader.h"

#include "import/ImportText.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <tuple>
#include <unordered_map>

#include <sys/stat.h>

namespace ovrin {
namespace fs = std::filesystem;

namespace {

// Line ends are not blanks here; the functions that must also skip CR or LF test for them
// separately.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Changes A-Z alone, whatever the locale, so the bytes of UTF-8 characters pass through unharmed.
std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Most lines are not includes; only these few are worth splitting.
bool mayBeInclude(std::string_view line) {
    // A cheap first test: "IdentityFile" passes it too, which is harmless because expandIncludes
    // compares the whole keyword afterwards.
    size_t i = 0;
    while (i < line.size() && isBlank(line[i])) ++i;
    return i < line.size() && (line[i] == 'i' || line[i] == 'I');
}

// A '[' is not a wildcard here, in line with globMatch, which compares it as an ordinary
// character.
bool hasWildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

// Splits at LF; a final line without LF counts, an empty text has no lines.
template <typename Fn>
void forEachLine(const std::string& text, Fn&& fn) {
    // `fn` gets a view into `text` without the LF and returns false to stop early. "a\n\nb\n"
    // gives "a", "" and "b".
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (!fn(std::string_view(text).substr(start, end - start))) return;
        start = end + 1;
    }
}

// Runs of white space yield no empty parts, so a blank text gives an empty list and callers can
// loop without a check.
std::vector<std::string> splitWhitespace(const std::string& text) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (isBlank(text[i]) || text[i] == '\r' || text[i] == '\n')) ++i;
        size_t start = i;
        while (i < text.size() && !(isBlank(text[i]) || text[i] == '\r' || text[i] == '\n')) ++i;
        if (i > start) parts.emplace_back(text.substr(start, i - start));
    }
    return parts;
}

// Null when neither variable is set. A HOME that is set but empty is still returned. The pointer
// belongs to the environment, so callers copy the text at once.
const char* homeValue() {
    if (const char* home = std::getenv("HOME")) return home;
    return std::getenv("USERPROFILE");
}

// C-library style conversion: leading white space, a sign, digits up to the first non-digit; no digit or a
// value outside int32 fails.
std::optional<int32_t> parsePort(const std::string& value) {
    size_t i = 0;
    while (i < value.size() && std::isspace(static_cast<unsigned char>(value[i]))) ++i;
    bool negative = false;
    // The index moves past the sign in the same expression that tests it, so the digit loop starts
    // right behind the sign.
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
    int64_t number = 0;
    size_t digits = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i, ++digits) {
        number = number * 10 + (value[i] - '0');
        // Stopping here keeps a long run of digits from overflowing the int64. The limit is one
        // above the int32 maximum because "-2147483648" is still valid once negated.
        if (number > int64_t{std::numeric_limits<int32_t>::max()} + 1) return std::nullopt;
    }
    if (digits == 0) return std::nullopt;
    if (negative) number = -number;
    // Now that the sign is applied, 2147483648 is refused while -2147483648 passes. "22abc" has
    // already ended at the 'a' and gives 22.
    if (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(number);
}

// stat follows symbolic links, so a link to a regular file counts, and a path that cannot be
// examined counts as no file.
bool isRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The same file reached by two spellings gives the same text; a path that cannot be resolved is kept as it is.
std::string canonicalPath(const std::string& path) {
    std::error_code ec;
    // weakly_canonical resolves links in the part of the path that exists and accepts a missing
    // rest. The error_code form reports file system errors without throwing.
    fs::path canonical = fs::weakly_canonical(fs::path(path), ec);
    if (ec || canonical.empty()) return path;
    return canonical.string();
}

// "/a/b/config" gives "/a/b" and "/config" gives "/". A bare "config" gives an empty text, which
// leaves later relative paths relative to the working directory.
std::string parentDirectory(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// readImportFile's own sentence is worth showing when the file exists but was refused (not a regular file, too
// large); for a file that simply cannot be opened the caller's sentence says it all.
bool explainsRefusal(const std::string& error) { return !error.empty() && error.rfind("Could not open ", 0) != 0; }

// The entries of `directory` whose names match `pattern`; `wantDirectories` picks sub-directories (for a middle
// component of a glob) instead of regular files (for the last one). As glob(7) has it, a wildcard never matches
// a leading dot of a directory name.
std::vector<std::string> listMatches(const std::string& directory, const std::string& pattern, bool wantDirectories) {
    std::vector<std::string> found;
    std::error_code ec;
    // An empty directory means the working directory. A folder that cannot be opened gives no
    // matches instead of an error.
    fs::directory_iterator it(directory.empty() ? fs::path(".") : fs::path(directory), ec);
    if (ec) return found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (wantDirectories && !name.empty() && name[0] == '.' && (pattern.empty() || pattern[0] != '.')) continue;
        if (!globMatch(pattern, name)) continue;
        // The prefix is joined case by case so that a relative result gets no leading slash and
        // one under the root does not start with "//".
        const std::string full = directory.empty() ? name : (directory == "/" ? "/" + name : directory + "/" + name);
        // The type is asked for by path, through stat, so links to files and folders are accepted
        // like their targets.
        if (wantDirectories ? isDirectory(full) : isRegularFile(full)) found.push_back(full);
    }
    return found;
}

std::vector<std::string> expandGlob(const std::string& path) {
    std::vector<std::string> components;
    size_t start = 0;
    const bool absolute = !path.empty() && path[0] == '/';
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        // The pieces between doubled slashes and after a trailing slash are empty and are dropped;
        // whether the path was absolute is remembered separately.
        if (end > start) components.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    if (components.empty()) return {};
    // The starting prefix is never listed as a result, since a path without components has already
    // returned.
    std::vector<std::string> prefixes{absolute ? "/" : ""};
    for (size_t i = 0; i < components.size(); ++i) {
        const bool last = i + 1 == components.size();
        std::vector<std::string> next;
        for (const std::string& prefix : prefixes) {
            const std::string& component = components[i];
            if (!hasWildcard(component)) {
                const std::string full =
                    prefix.empty() ? component : (prefix == "/" ? "/" + component : prefix + "/" + component);
                // A plain component needs checking too: after a wildcard, some of the matched
                // folders may lack it. Middle components must be folders and the last one a
                // regular file.
                if (last ? isRegularFile(full) : isDirectory(full)) next.push_back(full);
                continue;
            }
            std::vector<std::string> matches = listMatches(prefix, component, !last);
            next.insert(next.end(), matches.begin(), matches.end());
        }
        prefixes = std::move(next);
        if (prefixes.empty()) break;
    }
    // Directory listings come in no fixed order. Sorting by bytes gives the included files a
    // stable order, which matters because the order of blocks decides which option value is used.
    std::sort(prefixes.begin(), prefixes.end());
    return prefixes;
}

// Rewrites just the texts that are not valid UTF-8. It has to cover each text field that can carry
// bytes from the configuration, so a new string field in a host needs a line here.
void sanitizeAll(SshConfigImportResult& result) {
    auto clean = [](std::string& text) {
        if (!isValidUtf8(text)) text = sanitizeUtf8(text);
    };
    for (std::string& warning : result.warnings) clean(warning);
    for (SshConfigHost& host : result.hosts) {
        clean(host.alias);
        clean(host.hostName);
        clean(host.user);
        clean(host.identityFile);
        clean(host.proxyJump);
        for (std::string& forward : host.localForwards) clean(forward);
        for (std::string& forward : host.remoteForwards) clean(forward);
        for (std::string& warning : host.warnings) clean(warning);
    }
}

// One file's bytes as the parser wants them: no byte-order mark, LF line ends.
std::string configText(const std::string& bytes) { return dropCarriageReturns(decodeUnicodeText(bytes)); }

// Declared ahead of its body because it and expandIncludes call each other.
void expandIncludeLine(const std::string& value, const std::string& baseDir, SshConfigIncludeState& state, int depth,
                       std::vector<std::string>& warnings, std::string& out);

// True when no further file may be read. Both caps share `capReported`, so a single message is
// given even if both are hit.
bool capReached(SshConfigIncludeState& state, std::vector<std::string>& warnings) {
    if (state.filesRead >= SshConfigLimits::kMaxFilesRead) {
        if (!state.capReported) {
            warnings.push_back("Include expansion stopped after reading " +
                               std::to_string(SshConfigLimits::kMaxFilesRead) +
                               " files; the remaining includes were skipped");
            state.capReported = true;
        }
        return true;
    }
    // No message is needed here: expandIncludes reports this cap at the line that crosses it,
    // unless the other cap was reported before.
    if (state.expandedBytes > SshConfigLimits::kMaxExpandedBytes) return true;
    return false;
}

} // namespace

// "Port 22", "Port=22" and "Port = 22" all give {"Port", "22"}. The keyword keeps its case, a
// blank line gives two empty texts, and a keyword alone gives an empty value.
std::pair<std::string, std::string> splitKeywordValue(const std::string& line) {
    size_t i = 0;
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i == line.size()) return {};
    const size_t keywordStart = i;
    while (i < line.size() && !isBlank(line[i]) && line[i] != '=') ++i;
    std::string keyword = line.substr(keywordStart, i - keywordStart);
    while (i < line.size() && (isBlank(line[i]) || line[i] == '=')) ++i;
    size_t end = line.size();
    while (end > i && (isBlank(line[end - 1]) || line[end - 1] == '\r' || line[end - 1] == '\n')) --end;
    return {std::move(keyword), line.substr(i, end - i)};
}

// A '#' between double quotes is kept: `Host "a#b" # old` becomes `Host "a#b" `, and
// splitKeywordValue trims the blank left at the end. Single quotes do not protect a '#'.
std::string stripComment(const std::string& line) {
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        if (line[i] == '#' && !quoted) return line.substr(0, i);
    }
    return line;
}

std::string stripQuotes(const std::string& value) {
    // The size test keeps a lone quote character from being taken for both ends of a pair. `""`
    // becomes an empty text.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

bool globMatch(const std::string& pattern, const std::string& text) {
    // A counter this large cannot run out in practice, so false here really means no match.
    uint64_t unlimited = UINT64_MAX;
    return globMatchWithin(pattern, text, unlimited);
}

// Case-sensitive match of the whole text. False means either no match or no steps left, so a
// caller with a real limit must look at `steps` before trusting the answer.
bool globMatchWithin(const std::string& pattern, const std::string& text, uint64_t& steps) {
    size_t p = 0, t = 0;
    // Remembering the latest '*' is enough, because a later star can take up whatever an earlier
    // one could have. "*ab" against "aab" first matches 'a', fails on 'b', restarts one character
    // later and then succeeds.
    size_t starP = std::string::npos, starT = 0;
    while (t < text.size()) {
        // A pattern with many '*' against a long name backtracks a lot: each step is paid for.
        if (steps == 0) return false;
        --steps;
        // The test against '*' sends a star in the pattern to the next branch even when the text
        // holds a '*' at this place.
        if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && pattern[p] == text[t]))) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // The star starts out matching nothing; its place and the text position are noted so
            // that it can be widened later.
            starP = p++;
            starT = t;
        } else if (starP != std::string::npos) {
            // Mismatch after a star: the star takes one more character and the rest of the pattern
            // is tried again from there.
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Stars left over match nothing, so "web*" accepts "web". Anything else left in the pattern
    // means the text was too short.
    return p == pattern.size();
}

// With HOME set to /home/me, "~/.ssh/id" gives "/home/me/.ssh/id". Without a known home the path
// stays as written.
std::string expandTilde(const std::string& path) {
    if (path.empty() || path[0] != '~') return path;
    const char* home = homeValue();
    if (!home) return path;
    return std::string(home) + path.substr(1);
}

// A single pass, so a '%' inside an inserted host or user name is not expanded again. "%%h" gives
// "%h", as the pair is used up together.
std::string expandPathTokens(const std::string& path, const std::string& hostName, const std::string& user) {
    std::string out;
    out.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%' || i + 1 == path.size()) {
            out += path[i];
            continue;
        }
        switch (path[i + 1]) {
        case 'h': out += hostName; ++i; break;
        case 'u': out += user; ++i; break;
        case 'd':
            // Without a known home, %d is replaced by nothing.
            if (const char* home = homeValue()) out += home;
            ++i;
            break;
        case '%': out += '%'; ++i; break;
        // An unknown token keeps its '%', and the character behind it is copied by the next round,
        // so "%x" stays "%x".
        default: out += '%'; break;
        }
    }
    return out;
}

// A path without wildcards is returned even if nothing exists there, which lets expandIncludeLine
// warn about it. A wildcard that matches nothing gives an empty list and so passes silently.
std::vector<std::string> resolveIncludePaths(const std::string& argument, const std::string& baseDir) {
    std::string path = expandTilde(argument);
    if (path.empty()) return {};
    if (path[0] != '/') path = (fs::path(baseDir) / path).string();
    // Removes "." and ".." parts from the text of the path before it is split, without looking at
    // the disk.
    path = fs::path(path).lexically_normal().string();
    if (!hasWildcard(path)) return {path};
    return expandGlob(path);
}

// Form for callers that hold just a stack: the stack is moved into a fresh state and back again,
// and the file and byte counts start at zero with each call.
std::string expandIncludes(const std::string& text, const std::string& baseDir, std::vector<std::string>& stack,
                           int depth, std::vector<std::string>& warnings) {
    SshConfigIncludeState state;
    state.stack = std::move(stack);
    std::string out = expandIncludes(text, baseDir, state, depth, warnings);
    stack = std::move(state.stack);
    return out;
}

std::string expandIncludes(const std::string& text, const std::string& baseDir, SshConfigIncludeState& state,
                           int depth, std::vector<std::string>& warnings) {
    std::string out;
    forEachLine(text, [&](std::string_view rawLine) {
        const std::string line(rawLine);
        std::string keyword, value;
        // The comment is removed just for this test. Other lines are copied whole, and
        // parseHostBlocks strips their comments itself.
        if (mayBeInclude(rawLine)) std::tie(keyword, value) = splitKeywordValue(stripComment(line));
        if (lowerAscii(keyword) != "include") {
            // The extra one is the LF added below. Bytes are counted where a line is first
            // written, so text passed up from a nested file is not counted twice.
            state.expandedBytes += line.size() + 1;
            if (state.expandedBytes > SshConfigLimits::kMaxExpandedBytes) {
                if (!state.capReported) {
                    warnings.push_back("Include expansion stopped: the configuration grew past " +
                                       std::to_string(SshConfigLimits::kMaxExpandedBytes / (1024 * 1024)) +
                                       " MiB; the rest was skipped");
                    state.capReported = true;
                }
                // The line that crosses the cap is dropped and this level stops; the levels above
                // stop through the check after their own include.
                return false;
            }
            out += line;
            out += '\n';
            return true;
        }
        if (value.empty()) {
            warnings.emplace_back("Ignored 'Include' with no path");
            return true;
        }
        expandIncludeLine(value, baseDir, state, depth, warnings, out);
        // A nested file may have used up the byte cap. The lines after the Include must then be
        // left out as well.
        return state.expandedBytes <= SshConfigLimits::kMaxExpandedBytes;
    });
    return out;
}

namespace {

void expandIncludeLine(const std::string& value, const std::string& baseDir, SshConfigIncludeState& state, int depth,
                       std::vector<std::string>& warnings, std::string& out) {
    for (const std::string& argument : splitWhitespace(value)) {
        for (const std::string& path : resolveIncludePaths(stripQuotes(argument), baseDir)) {
            // Checked before each path, since one line can name many files through several
            // arguments or a wildcard.
            if (capReached(state, warnings)) return;
            if (!isRegularFile(path)) {
                warnings.push_back("Could not read Include file: " + path);
                continue;
            }
            const std::string canonical = canonicalPath(path);
            // The stack holds just the files being expanded right now. A file that includes
            // itself, directly or through others, is skipped, while the same file included twice
            // in a row is read twice.
            if (std::find(state.stack.begin(), state.stack.end(), canonical) != state.stack.end()) {
                warnings.push_back("Skipped Include cycle: " + path);
                continue;
            }
            // The top text has depth 0, so a file at depth kMaxDepth is still read and one below
            // it is not.
            if (depth + 1 > SshConfigLimits::kMaxDepth) {
                warnings.push_back("Include nesting too deep; skipped: " + path);
                continue;
            }
            // Counted before the read, so files that fail to load use up the cap as well.
            ++state.filesRead;
            std::string error;
            std::optional<std::string> bytes = readImportFile(path, SshConfigLimits::kMaxFileBytes, error);
            if (!bytes) {
                warnings.push_back("Could not read Include file: " + path);
                if (explainsRefusal(error)) warnings.push_back(error);
                continue;
            }
            // The push and the pop must enclose the recursion: without the push a cycle would run
            // on to the depth limit, and without the pop a later, harmless repeat would look like
            // a cycle.
            state.stack.push_back(canonical);
            // Relative includes inside this file start from the folder of the path as it was
            // reached, not of its resolved form.
            out += expandIncludes(configText(*bytes), parentDirectory(path), state, depth + 1, warnings);
            state.stack.pop_back();
        }
    }
}

} // namespace

// Expects text whose includes are already expanded. Blocks come out in file order, one per
// pattern, with keywords in lower case and one pair of outer quotes removed from the values.
std::vector<SshConfigBlock> parseHostBlocks(const std::string& expandedText, std::vector<std::string>& warnings) {
    std::vector<SshConfigBlock> blocks;
    std::vector<std::pair<std::string, std::string>> globalOptions;
    bool afterHost = false;
    constexpr size_t kNoBlock = std::string::npos;
    size_t current = kNoBlock;
    forEachLine(expandedText, [&](std::string_view rawLine) {
        auto [keyword, value] = splitKeywordValue(stripComment(std::string(rawLine)));
        if (keyword.empty()) return true;
        keyword = lowerAscii(keyword);
        if (keyword == "host") {
            afterHost = true;
            // "Host a b" makes two blocks, and the options that follow are stored in the last one,
            // b. sharedOptions later lets a use them too, without a copy.
            for (const std::string& pattern : splitWhitespace(value)) {
                SshConfigBlock block;
                block.pattern = stripQuotes(pattern);
                // An empty pattern ("") names no host: it is kept as a block that matches nothing, so the option
                // lines under it do not spill into the block before it.
                block.wildcard = hasWildcard(block.pattern) || block.pattern.empty();
                blocks.push_back(std::move(block));
            }
            if (!blocks.empty()) current = blocks.size() - 1;
        } else if (keyword == "match") {
            warnings.emplace_back("'Match' blocks are not supported and were skipped");
            afterHost = true;
            // With no current block, the options under Match are dropped until a Host line sets
            // one again.
            current = kNoBlock;
        } else if (keyword != "include") {
            auto option = std::make_pair(std::move(keyword), stripQuotes(value));
            // Options above the first Host or Match line apply to all hosts and are collected
            // apart.
            if (!afterHost) {
                globalOptions.push_back(std::move(option));
            } else if (current != kNoBlock) {
                blocks[current].options.push_back(std::move(option));
            }
        }
        return true;
    });
    if (!globalOptions.empty()) {
        // They become a "*" block at the end of the list. Wildcard values fill just what is still
        // unset, so those of earlier matching blocks take precedence.
        blocks.push_back(SshConfigBlock{"*", true, std::move(globalOptions)});
    }
    return blocks;
}

namespace {

using OptionList = std::vector<std::pair<std::string, std::string>>;

// What one host costs to build: a unit per byte hashed or matched, and per option applied its value's size plus a
// string's own. A configuration pairs its hosts with its options and wildcard blocks; without a bound, 16 MiB of
// them could take hours and gigabytes.
constexpr uint64_t kOptionCost = 32;

// The fixed part makes options with short or empty values cost something as well: a user "bob"
// costs 3 + 32 = 35.
uint64_t optionCost(const std::pair<std::string, std::string>& option) { return option.second.size() + kOptionCost; }

// A cost that does not fit empties the budget, so that a budget of 0 tells later code that work
// ran out. With 40 left, a cost of 35 leaves 5, and a second one leaves 0 and fails.
bool spend(uint64_t& budget, uint64_t cost) {
    if (cost > budget) {
        budget = 0;
        return false;
    }
    budget -= cost;
    return true;
}

bool isWildcardChar(char c) { return c == '*' || c == '?'; }

// The wildcard blocks by the literal text their patterns start with (or, failing that, end with), so a host is
// matched only against the blocks that can match it: a file of many hosts and many wildcard blocks would otherwise
// cost their product. Patterns with no literal end ("*", "*a*") are tried on every host.
class WildcardIndex {
public:
    // Files each wildcard block in exactly one place, so that no block can be a candidate twice.
    // "web-*" goes under the head "web-", "*.lan" under the tail ".lan", and "a*b", which has
    // both, under its head "a".
    explicit WildcardIndex(const std::vector<SshConfigBlock>& blocks) {
        for (size_t i = 0; i < blocks.size(); ++i) {
            if (!blocks[i].wildcard) continue;
            const std::string& pattern = blocks[i].pattern;
            size_t head = 0;
            while (head < pattern.size() && !isWildcardChar(pattern[head])) ++head;
            size_t tail = 0;
            while (tail < pattern.size() && !isWildcardChar(pattern[pattern.size() - 1 - tail])) ++tail;
            if (head > 0 && head < pattern.size()) {
                byHead_[pattern.substr(0, head)].push_back(i);
                headLengths_.push_back(head);
            } else if (tail > 0 && tail < pattern.size()) {
                byTail_[pattern.substr(pattern.size() - tail)].push_back(i);
                tailLengths_.push_back(tail);
            } else {
                // An empty pattern also lands here; it never matches, because a concrete host has
                // a name of at least one character.
                everywhere_.push_back(i);
            }
        }
        // Sorted lengths let a lookup stop at the first one longer than the name, and without
        // duplicates no bucket is added twice.
        for (auto* lengths : {&headLengths_, &tailLengths_}) {
            std::sort(lengths->begin(), lengths->end());
            lengths->erase(std::unique(lengths->begin(), lengths->end()), lengths->end());
        }
    }

    // The blocks that may match `alias`, in file order; false when the budget ran out on the way.
    bool candidates(const std::string& alias, std::vector<size_t>& out, uint64_t& budget) const {
        // The assignment also discards what the previous host left in the reused list.
        out = everywhere_;
        const std::string_view name(alias);
        for (size_t length : headLengths_) {
            // Leaving the loop has two causes, a name that is too short or an empty budget; the
            // return value tells them apart.
            if (length > name.size() || !spend(budget, length)) break;
            addBucket(byHead_, name.substr(0, length), out);
        }
        for (size_t length : tailLengths_) {
            if (length > name.size() || !spend(budget, length)) break;
            addBucket(byTail_, name.substr(name.size() - length), out);
        }
        // The buckets were added by length, but the first matching block in the file must be
        // applied first.
        std::sort(out.begin(), out.end());
        return budget > 0;
    }

private:
    using Buckets = std::unordered_map<std::string, std::vector<size_t>>;

    static void addBucket(const Buckets& buckets, std::string_view key, std::vector<size_t>& out) {
        const auto found = buckets.find(std::string(key));
        if (found != buckets.end()) out.insert(out.end(), found->second.begin(), found->second.end());
    }

    // Literal text to the numbers of the blocks filed under it. The numbers are positions in the
    // vector given to the constructor and mean nothing for another one.
    Buckets byHead_;
    Buckets byTail_;
    // The lengths that occur among the bucket keys, ascending and without repeats.
    std::vector<size_t> headLengths_;
    std::vector<size_t> tailLengths_;
    std::vector<size_t> everywhere_;
};

// For each block, the block whose options it takes: its own, or, for a block without options, those of the next
// block that has some (the patterns of one Host line share the lines under it). None past the last options.
std::vector<const OptionList*> sharedOptions(const std::vector<SshConfigBlock>& blocks) {
    // Walks backwards so that the nearest later options are at hand. For "Host a b", b sets `next`
    // to its own list and a then gets the same pointer. The pointers lead into `blocks`, which
    // must not change or move while they are in use.
    std::vector<const OptionList*> shared(blocks.size(), nullptr);
    const OptionList* next = nullptr;
    for (size_t i = blocks.size(); i-- > 0;) {
        if (!blocks[i].options.empty()) next = &blocks[i].options;
        shared[i] = next;
    }
    return shared;
}

// Fills a host from its own options alone. False means the budget ran out and the host is
// incomplete. A null list gives a host with just its name.
bool hostFromOptions(const std::string& alias, const OptionList* options, SshConfigHost& host, uint64_t& budget) {
    host = SshConfigHost{};
    host.alias = alias;
    if (!options) return true;
    bool identitySeen = false;
    for (const auto& option : *options) {
        // Paid before the value is copied, so the budget limits memory as well as time.
        if (!spend(budget, optionCost(option))) return false;
        const auto& [keyword, value] = option;
        if (keyword == "hostname") {
            host.hostName = value;
        } else if (keyword == "user") {
            host.user = value;
        } else if (keyword == "port") {
            if (auto port = parsePort(value)) {
                host.port = *port;
            } else {
                // The port keeps its earlier value, and the rest of the host is still read.
                host.warnings.push_back("Invalid port value: " + value);
            }
        } else if (keyword == "identityfile") {
            // A flag is used because an IdentityFile with an empty value also counts as the first.
            if (!identitySeen) {
                host.identityFile = value;
                identitySeen = true;
            } else {
                host.warnings.push_back("Additional IdentityFile ignored: " + value);
            }
        } else if (keyword == "proxyjump") {
            host.proxyJump = value;
        } else if (keyword == "proxycommand") {
            // applyWildcardOptions looks for the word "ProxyCommand" in the warnings, so the
            // wording here matters to it.
            host.warnings.push_back("ProxyCommand is not supported: " + value);
        } else if (keyword == "forwardagent") {
            host.forwardAgent = lowerAscii(value) == "yes";
        } else if (keyword == "localforward") {
            host.localForwards.push_back(value);
        } else if (keyword == "remoteforward") {
            host.remoteForwards.push_back(value);
        }
    }
    return true;
}

// Fills gaps: single values are set when still empty, so the caller's file order decides. If
// "web-*" gives User a and a later "*" gives User b, a host web-1 without its own user gets a.
bool applyWildcardOptions(SshConfigHost& host, const OptionList& options, uint64_t& budget) {
    for (const auto& option : options) {
        if (!spend(budget, optionCost(option))) return false;
        const auto& [keyword, value] = option;
        if (keyword == "hostname") {
            if (host.hostName.empty()) host.hostName = value;
        } else if (keyword == "user") {
            if (host.user.empty()) host.user = value;
        } else if (keyword == "port") {
            // Zero stands for a port not set yet. An unreadable port in a wildcard block is passed
            // over without a warning, and a later block can still supply one.
            if (host.port == 0) {
                if (auto port = parsePort(value)) host.port = *port;
            }
        } else if (keyword == "identityfile") {
            if (host.identityFile.empty()) host.identityFile = value;
        } else if (keyword == "proxyjump") {
            if (host.proxyJump.empty()) host.proxyJump = value;
        } else if (keyword == "proxycommand") {
            // One such warning per host is enough, however many matching blocks carry the option.
            const bool warned = std::any_of(host.warnings.begin(), host.warnings.end(), [](const std::string& w) {
                return w.find("ProxyCommand") != std::string::npos;
            });
            if (!warned) host.warnings.push_back("ProxyCommand is not supported: " + value);
        } else if (keyword == "forwardagent") {
            if (!host.forwardAgent) host.forwardAgent = lowerAscii(value) == "yes";
        } else if (keyword == "localforward") {
            // Forwards add up, unlike the single values: those of matching blocks join the host's
            // own.
            host.localForwards.push_back(value);
        } else if (keyword == "remoteforward") {
            host.remoteForwards.push_back(value);
        }
    }
    return true;
}

// Must run after the last wildcard block. A host's own "ProxyJump none" stays in place until then
// and so keeps a wildcard's jump host out.
void finishHost(SshConfigHost& host) {
    if (lowerAscii(host.proxyJump) == "none") host.proxyJump.clear();
    // Comes before the key path is expanded, because %h needs the final name: for a host web1
    // without HostName, "~/.ssh/%h" ends in "/.ssh/web1".
    if (host.hostName.empty()) host.hostName = host.alias;
    if (!host.identityFile.empty()) {
        host.identityFile = expandPathTokens(expandTilde(host.identityFile), host.hostName, host.user);
    }
}

// Both the control and its flag are optional. Relaxed order is enough for a flag that announces no
// other data.
bool cancelled(const SshConfigReadControl* control) {
    return control && control->cancel && control->cancel->load(std::memory_order_relaxed);
}

// One concrete host with every wildcard block that matches it; false when the budget ran out.
bool buildHost(const std::vector<SshConfigBlock>& blocks, const std::vector<const OptionList*>& shared,
               const WildcardIndex& index, size_t at, std::vector<size_t>& candidates, SshConfigHost& host,
               uint64_t& budget) {
    if (!hostFromOptions(blocks[at].pattern, shared[at], host, budget)) return false;
    if (!index.candidates(host.alias, candidates, budget)) return false;
    for (size_t w : candidates) {
        const bool matches = globMatchWithin(blocks[w].pattern, host.alias, budget);
        // With the budget at 0 the match may have been broken off, so its answer must not be used.
        if (budget == 0) return false;
        // The options pointer is null for wildcard blocks at the end of the file that have no
        // options after them.
        if (matches && shared[w] && !applyWildcardOptions(host, *shared[w], budget)) return false;
    }
    finishHost(host);
    return true;
}

} // namespace

// Uses this block's own options and nothing else: no wildcard values, no sharing with the next
// block and none of the final steps of finishHost.
SshConfigHost hostFromBlock(const SshConfigBlock& block) {
    SshConfigHost host;
    uint64_t unlimited = UINT64_MAX;
    hostFromOptions(block.pattern, &block.options, host, unlimited);
    return host;
}

// Does not compare the pattern with the host; the caller must have done that.
void applyWildcardBlock(SshConfigHost& host, const SshConfigBlock& block) {
    uint64_t unlimited = UINT64_MAX;
    applyWildcardOptions(host, block.options, unlimited);
}

SshConfigImportResult importSshConfigText(const std::string& text, const std::string& baseDir,
                                          const std::string& topFile, const SshConfigReadControl* control) {
    SshConfigImportResult result;
    SshConfigIncludeState state;
    // With the top file on the stack, an Include that leads back to it is seen as a cycle. The
    // name must be in canonical form to compare equal.
    if (!topFile.empty()) state.stack.push_back(topFile);
    const std::string expanded = expandIncludes(configText(text), baseDir, state, 0, result.warnings);
    const std::vector<SshConfigBlock> blocks = parseHostBlocks(expanded, result.warnings);
    // Both this list and the index refer to positions or data in `blocks`, which is const and
    // outlives them.
    const std::vector<const OptionList*> shared = sharedOptions(blocks);
    const WildcardIndex index(blocks);

    // One budget for all hosts together, so a large file cannot get around the limit by having
    // many hosts.
    uint64_t budget = SshConfigLimits::kMaxMatchWork;
    std::vector<size_t> candidates;
    size_t concrete = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].wildcard) continue;
        ++concrete;
        // Carries on without building, so that `concrete` becomes the full number for the warning
        // below.
        if (budget == 0) continue;
        // Cancelling keeps the hosts finished so far and adds no warning.
        if (cancelled(control)) break;
        SshConfigHost host;
        // A failed build always leaves the budget at 0, so the incomplete host is dropped and the
        // remaining ones are just counted.
        if (!buildHost(blocks, shared, index, i, candidates, host, budget)) continue;
        result.hosts.push_back(std::move(host));
        // Progress for whoever watches the counter; it counts finished hosts, not blocks.
        if (control && control->hostsRead) control->hostsRead->store(result.hosts.size(), std::memory_order_relaxed);
    }
    if (budget == 0) {
        result.warnings.push_back("The configuration pairs too many hosts with too many options and wildcard Host "
                                  "patterns to read in full: " + std::to_string(result.hosts.size()) + " of its " +
                                  std::to_string(concrete) + " hosts were read");
    }
    sanitizeAll(result);
    return result;
}

SshConfigImportResult importSshConfig(const std::string& requested, const SshConfigReadControl* control) {
    SshConfigImportResult result;
    std::string path = requested;
    if (path.empty()) {
        const char* home = homeValue();
        if (!home) {
            result.warnings.emplace_back("Could not determine HOME directory");
            return result;
        }
        path = std::string(home) + "/.ssh/config";
    }
    std::string error;
    std::optional<std::string> bytes = readImportFile(path, SshConfigLimits::kMaxFileBytes, error);
    if (!bytes) {
        // This return bypasses sanitizeAll, so the path has to be made valid UTF-8 here.
        result.warnings.push_back(sanitizeUtf8("Could not open SSH config file: " + path));
        if (explainsRefusal(error)) result.warnings.push_back(sanitizeUtf8(error));
        return result;
    }
    try {
        // The folder comes from the path as given, the cycle check from the resolved one, which is
        // the form expandIncludeLine compares.
        return importSshConfigText(*bytes, parentDirectory(path), canonicalPath(path), control);
    } catch (const std::exception& e) {
        // An exception loses the hosts built so far: `result` here is still the empty one from the
        // start, plus this warning.
        result.warnings.push_back(sanitizeUtf8(std::string("Could not read the SSH configuration: ") + e.what()));
        return result;
    }
}

} // namespace ovrin
