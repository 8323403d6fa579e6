/*
 * Finds the TCP ports a remote host is listening on by running one shell probe over an SSH
 * transport and reading its text output. discoverListeners quotes the probe, hands it to the
 * transport and returns a future at once; the callback later fills that future with listeners or
 * with an exception. The text goes through up to three parsers in a fixed order, and the first to
 * yield a listener decides the result. The parsers share the line walker, the field splitter and
 * the address splitter, and keep no state between calls.
 */
#include "tunnels/PortDiscovery.h"

#include "app/MainLoopWake.h"
#include "app/platform/LogEscape.h"
#include "ssh/SshTransport.h"

#include <spdlog/spdlog.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>

namespace ovrin::port_discovery {

namespace {

// Each `||` moves on only when the tool before it exits non-zero, so a tool that succeeds ends the
// chain even if it listed nothing. Error text is discarded to keep "not found" messages out of the
// parsed output.
constexpr const char* kProbe =
    "(ss -tlnp 2>/dev/null) || (netstat -tlnp 2>/dev/null) || (lsof -nP -iTCP -sTCP:LISTEN 2>/dev/null) || true";

// The casts matter because std::isspace is undefined for negative char values. A line of only
// whitespace leaves begin equal to end and gives an empty string.
std::string trimmed(const std::string& line) {
    size_t begin = 0;
    size_t end = line.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(line[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(line[end - 1]))) --end;
    return line.substr(begin, end - begin);
}

// Calls `each` with the fields of every non-empty line, trimmed, in order.
template <typename Fn>
void forEachLine(const std::string& output, Fn&& each) {
    size_t start = 0;
    // `<=` lets start reach the size, where substr is still valid. For "a\n" the second pass
    // starts at 2, sees an empty line and drops it, then start becomes 3 and the loop ends.
    while (start <= output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        const std::string line = trimmed(output.substr(start, end - start));
        if (!line.empty()) each(line, splitFields(line));
        start = end + 1;
    }
}

// Searching backwards from position 0 can match only at index 0, so the rest of the text isn't
// scanned.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The decimal value as std::stoi reads it (leading space and a sign allowed, trailing text ignored), without
// throwing: false for no digits or a value outside int32.
bool parsePort(const std::string& text, int32_t& port) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll sets errno only on failure, so a stale ERANGE from earlier code would otherwise
    // reject a good number.
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return false;
    port = static_cast<int32_t>(value);
    return true;
}

// ss prints users:(("name",pid=…,fd=…),…): the name between the first (( " and the next ".
std::string ssProcessName(const std::string& field) {
    const size_t open = field.find("((\"");
    if (open == std::string::npos) return {};
    // Skips the three characters (( and ". In users:(("sshd",pid=812,fd=3)) open is 6, the name
    // starts at 9 and its closing quote is at 13, giving sshd.
    const size_t nameStart = open + 3;
    const size_t close = field.find('"', nameStart);
    if (close == std::string::npos) return {};
    return field.substr(nameStart, close - nameStart);
}

} // namespace

std::string shellSingleQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        // A single quote can't be escaped inside single quotes, so the string is closed, an
        // escaped quote added and the string reopened: it's becomes 'it'\''s'.
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    quoted += '\'';
    return quoted;
}

// The probe travels as one quoted argument, so sh interprets its `||` and redirections, not the
// shell that receives the command line.
std::string probeCommand() { return "sh -c " + shellSingleQuote(kProbe); }

std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        const size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        // After trailing whitespace i stops at the end with start equal to it; this test keeps an
        // empty field from being added.
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

// Writes address and port only on success, so on false the caller's values are unchanged.
bool splitHostPort(const std::string& token, std::string& address, int32_t& port) {
    if (token.empty()) return false;
    std::string host;
    std::string portText;
    if (token[0] == '[') {
        const size_t close = token.find(']');
        if (close == std::string::npos || close + 1 >= token.size() || token[close + 1] != ':' ||
            close + 2 >= token.size())
            return false;
        // For [::1]:8080 close is 4, so the host is ::1 without brackets and the port text starts
        // at 6.
        host = token.substr(1, close - 1);
        portText = token.substr(close + 2);
    } else {
        // The last colon separates the port, so an unbracketed IPv6 form works too: :::22 splits
        // into :: and 22.
        const size_t colon = token.rfind(':');
        if (colon == std::string::npos) return false;
        host = token.substr(0, colon);
        portText = token.substr(colon + 1);
    }
    if (portText.empty()) return false;
    int32_t value = 0;
    if (!parsePort(portText, value)) return false;
    if (host.empty() || host == "*") host = "0.0.0.0";
    address = std::move(host);
    port = value;
    return true;
}

std::vector<Listener> parseSsOutput(const std::string& output) {
    std::vector<Listener> found;
    bool headerSeen = false;
    forEachLine(output, [&](const std::string& line, const std::vector<std::string>& fields) {
        if (!headerSeen && (startsWith(line, "State") || startsWith(line, "Netid"))) {
            headerSeen = true;
            return;
        }
        if (fields.size() < 4) return;
        size_t at = 0;
        while (at < fields.size() && fields[at].find(':') == std::string::npos) ++at;
        if (at == fields.size()) return;
        Listener l;
        if (!splitHostPort(fields[at], l.address, l.port)) return;
        for (size_t i = at + 1; i < fields.size(); ++i) {
            if (!startsWith(fields[i], "users:")) continue;
            l.process = ssProcessName(fields[i]);
            break;
        }
        found.push_back(std::move(l));
    });
    return found;
}

std::vector<Listener> parseNetstatOutput(const std::string& output) {
    std::vector<Listener> found;
    forEachLine(output, [&](const std::string&, const std::vector<std::string>& fields) {
        // Requiring tcp or tcp6 in the first field also drops the header lines.
        if (fields.size() < 6 || (fields[0] != "tcp" && fields[0] != "tcp6")) return;
        Listener l;
        if (!splitHostPort(fields[3], l.address, l.port)) return;
        if (fields.size() >= 7) {
            // 812/sshd gives sshd; a bare "-" has no slash and leaves process unset.
            const size_t slash = fields[6].find('/');
            if (slash != std::string::npos) l.process = fields[6].substr(slash + 1);
        }
        found.push_back(std::move(l));
    });
    return found;
}

std::vector<Listener> parseLsofOutput(const std::string& output) {
    std::vector<Listener> found;
    forEachLine(output, [&](const std::string& line, const std::vector<std::string>& fields) {
        if (startsWith(line, "COMMAND") || fields.size() < 3) return;
        // Locates the state marker first, because the address is the field just before it: in
        // "sshd 812 root 3u IPv4 12345 0t0 TCP *:22 (LISTEN)" the marker is 9 and the address is
        // 8.
        size_t marker = 0;
        while (marker < fields.size()) {
            const std::string& f = fields[marker];
            if (f == "(LISTEN)" || (f.size() >= 6 && f.find("LISTEN") != std::string::npos)) break;
            ++marker;
        }
        // A marker at 0 has no field before it, and marker - 1 would wrap around.
        if (marker == fields.size() || marker == 0) return;
        Listener l;
        if (!splitHostPort(fields[marker - 1], l.address, l.port)) return;
        l.process = fields[0];
        found.push_back(std::move(l));
    });
    return found;
}

std::vector<Listener> listenersFromOutput(const std::string& output, int32_t exitStatus) {
    std::vector<Listener> found = parseSsOutput(output);
    // A later parser runs only when the earlier ones found nothing, so results are never mixed.
    if (found.empty()) found = parseNetstatOutput(output);
    if (found.empty()) found = parseLsofOutput(output);
    spdlog::info("PortDiscovery: exec exit={} stdout={} bytes; parsed {} listener(s)", exitStatus, output.size(),
                 found.size());
    if (found.empty() && !output.empty())
        spdlog::debug("PortDiscovery: unparsed output (first 200 chars): {}", escapeForLog(output.substr(0, 200)));
    return found;
}

std::future<std::vector<Listener>> discoverListeners(SshTransport& transport) {
    auto promise = std::make_shared<std::promise<std::vector<Listener>>>();
    // Taken before exec, so the callback may fulfil the promise at any moment, even before this
    // function returns.
    auto future = promise->get_future();
    // Runs once, on the transport's network thread or in its stop(); it holds nothing but the promise.
    transport.exec(probeCommand(), kProbeTimeoutMs, [promise](ExecResult result) {
        try {
            // The probe ends with `|| true`, so a command that ran always has an exit status. Without one and
            // without output it never ran (time-out, lost connection, transport stopped): say why instead of
            // passing it off as a host with no listeners.
            if (result.exitCode == -1 && result.output.empty() && !result.error.empty()) {
                spdlog::info("PortDiscovery: exec exit={} stdout=0 bytes; {}", result.exitCode,
                             escapeForLog(result.error));
                // Caught by the handler just below, which moves it into the future; the waiting
                // side gets it from get().
                throw std::runtime_error(result.error);
            }
            promise->set_value(listenersFromOutput(result.output, result.exitCode));
        } catch (...) {
            try {
                // set_exception itself throws if the promise already holds a result; the inner
                // catch stops that from escaping into the transport and lets the wake request
                // still run.
                promise->set_exception(std::current_exception());
            } catch (...) {
            }
        }
        // The picker takes the result in its per-frame poll: the loop must wake and paint, whoever owns the
        // transport and whatever its wake hook does.
        MainLoopWake::request(MainLoopWake::Source::Frame);
    });
    return future;
}

} // namespace ovrin::port_discovery
