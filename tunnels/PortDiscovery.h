#pragma once

#include <cstdint>
#include <future>
#include <string>
#include <vector>

namespace ovrin {

class SshTransport;

// Lists the TCP ports listening on the remote host of a live session: one probe command over an exec channel,
// its output read by the parser of whichever tool answered (ss, netstat or lsof).
namespace port_discovery {

struct Listener {
    std::string proto = "tcp";  // IPv6 sockets too
    std::string address;        // as printed, brackets dropped; "*" and empty become "0.0.0.0"; "%if" kept
    int32_t port = 0;
    std::string process;        // empty when the tool printed none
};

// How long the probe may run on the remote host.
inline constexpr int kProbeTimeoutMs = 8000;

// The probe as the remote shell runs it. It tries ss, then netstat, then lsof, and ends with success even when
// none exists. It is wrapped in `sh -c` because the exec channel hands the text to the user's login shell, and
// csh or fish read the subshells and redirections differently.
std::string probeCommand();
// `text` as one word of a POSIX shell line: inside single quotes, each ' written as '\''.
std::string shellSingleQuote(const std::string& text);

// Any thread; returns at once. The future's value is the list in output order (possibly empty); `get` rethrows
// an exception raised while the output was read. No thread of ours waits for the command: the transport
// completes the request when the command ends, times out, or the transport stops, and the result is parsed
// right there. So dropping the future (closing the picker, the editor or the pane) never blocks and leaves
// nothing behind that outlives the transport.
std::future<std::vector<Listener>> discoverListeners(SshTransport& transport);

// The parse of one probe output: ss first; netstat and lsof only when the one before found nothing. Logs the
// info line with the exit status, and the debug line with the start of output nobody understood.
std::vector<Listener> listenersFromOutput(const std::string& output, int32_t exitStatus);

std::vector<Listener> parseSsOutput(const std::string& output);
std::vector<Listener> parseNetstatOutput(const std::string& output);
std::vector<Listener> parseLsofOutput(const std::string& output);

// "host:port", "[v6]:port", ":::port", "*:port". False when the token is empty, a bracket is unclosed or not
// followed by ":" and more, there is no ":", or the port is not a number within int32.
bool splitHostPort(const std::string& token, std::string& address, int32_t& port);
std::vector<std::string> splitFields(const std::string& line);

} // namespace port_discovery
} // namespace ovrin
