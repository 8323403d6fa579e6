#pragma once

#include "connections/ConnectionProfile.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

struct lua_State;

namespace ovrin {

class CancelToken;
class ScriptWatch;
class TransportLease;

// How long one run of a plug-in (its top level, or a collection with its render hooks) may wait on the server in
// all. The script's own time is bounded apart (the sandbox's 2 s per call), so a run's wall time is bounded by the
// sum: a script looping on `ssh:exec("sleep 100")` holds its worker 15 s at most, then every call fails at once.
// The shipped plug-ins make one command of a few milliseconds per run, and ask for at most 15 s for it.
inline constexpr std::chrono::milliseconds kSshRunWaitBudget{15'000};

// What the `ssh` table of one sandbox runs over. Owned by the plug-in instance and outliving its sandbox.
struct SshApiContext {
    std::shared_ptr<TransportLease> lease;  // null: no transport
    ConnectionProfile profile;
    std::shared_ptr<CancelToken> cancel;  // the instance's stop: ends every wait at once
    // The deadline of the script call in progress, which a wait on the server moves out (may be null).
    std::shared_ptr<ScriptWatch> watch;
    // Waiting left to the run in progress; its owner refills it when a run starts (`beginRun`).
    std::chrono::milliseconds waitLeft{kSshRunWaitBudget};

    void beginRun() { waitLeft = kSshRunWaitBudget; }
};

// Bounds of ssh:exec: the time-out is clamped to 1 ms..2 minutes and to the run's waiting left; standard output
// and standard error are each kept up to 16 MiB, and a command passing either is ended (output is also cut on the
// remote side: the command runs under a wrapper that passes its output through head and its exit status back).
inline constexpr int32_t kSshExecMinTimeoutMs = 1;
inline constexpr int32_t kSshExecMaxTimeoutMs = 120'000;
inline constexpr size_t kSshExecMaxOutputBytes = 16 * 1024 * 1024;
// What a plug-in may hand the server. sshd ends the whole connection over a request it cannot parse (a NUL byte in
// a command) and the SSH library refuses a request larger than its packet, so the limits are checked here and the
// script gets a sentence instead. A command of kSshMaxCommandBytes always fits on the wire, however it is quoted.
inline constexpr size_t kSshMaxCommandBytes = 8 * 1024;
inline constexpr size_t kSshMaxPathBytes = 4096;
// Below the SSH library's largest request (about 34 KB); the most a command of kSshMaxCommandBytes becomes.
inline constexpr size_t kSshMaxWireCommandBytes = 33 * 1024;
// What the small probes (os, cpu_count, ping, stat, env) keep of a server's answer.
inline constexpr size_t kSshProbeMaxOutputBytes = 64 * 1024;
// How often a waiting call looks at the lease and the cancel token.
inline constexpr std::chrono::milliseconds kSshWaitSlice{50};

// Installs the global table `ssh` (exec, os, cpu_count, hostname, meta, ping, read_file, stat, env). Call inside
// LuaSandbox::protect. Every function reads its arguments from position 2 (scripts call them with a colon) and
// reports failures as values; a call waits on the network without the sandbox's wall clock running but within the
// run's waiting left (kSshRunWaitBudget), and ends at once with "SSH transport not available" when the pane's
// lease is revoked or the engine stops.
void registerSshApi(lua_State* L, SshApiContext* context);

// A single-quoted shell word: each ' becomes '\''.
std::string shellQuote(const std::string& text);
// What is sent for the POSIX sh script `script`. sshd runs a command through the user's login shell, which may be
// csh, tcsh or fish, whose quoting and syntax differ from sh's: the script travels inside one single-quoted word
// that holds only characters every such shell leaves as they are (the others written as printf's octal escapes),
// and /bin/sh rebuilds and runs it.
std::string posixShellCommand(const std::string& script);
// What ssh:exec sends for `command`, which runs under /bin/sh whatever the login shell: its standard output capped
// at kSshExecMaxOutputBytes + 1 bytes (on the server too), its exit status the command's own.
std::string execWireCommand(const std::string& command);
// Why `command` cannot be sent (a NUL byte, too long), in a sentence for the script; empty when it can.
std::string commandRefusal(const std::string& command);

// The parsers of the probes' output, for their callers and the fuzz target.
struct StatFields {
    int64_t size = 0;
    int64_t modified = 0;
    std::string permissions;
    std::string owner;
    std::string group;
};
bool parseStatOutput(const std::string& output, StatFields& fields);
enum class EnvProbe { Set, Unset, Unexpected };
EnvProbe parseEnvOutput(const std::string& output, std::string& value);
// nproc's output: the leading decimal integer, else 1.
int32_t parseCpuCount(const std::string& output);

} // namespace ovrin
