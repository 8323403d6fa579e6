#pragma once

#include "maintenance/SecretScrubber.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovrin {

// Facts about this machine and build, as a diagnostics bundle carries them.
struct SystemInfo {
    std::string osName;        // "Linux"
    std::string osVersion;     // the kernel release (uname)
    std::string architecture;  // "x86_64", "aarch64", ... (uname's machine)
    std::string cpuModel;      // /proc/cpuinfo's first "model name"; empty when there is none
    uint64_t ramBytes = 0;     // total memory; 0 when it cannot be read
    std::string version;       // the program's version
    std::string buildType;     // "Release"
};

SystemInfo collectSystemInfo();

// The document sent with a crash report or a support bundle: system facts, the parsed crash file (when
// `crashFilePath` names one that exists), the redacted log tail and a fixed subset of the settings. Reads
// logs/ovrin.log, settings.json and the crash file under `configDir`; writes nothing; never throws for what it reads.
// Every text the bundle takes from the machine is also scrubbed of `secrets` (the secrets the program holds, see
// SecretScrubber) before the patterns run, and every string of the finished bundle once more.
nlohmann::json buildDiagnosticsBundle(const std::string& configDir, const std::string& crashFilePath,
                                      const HeldSecrets& secrets = {});

// Where a run's lines end in the log: its size, and the file it had (a rotation starts a new one), when the run
// was found to have ended.
struct LogEnd {
    uint64_t bytes = 0;
    uint64_t inode = 0;
};

// The last `lineCount` lines of ovrin.log in `logDir`, each cut to 4 KiB, redacted (and scrubbed of `secrets`'
// values first, when given); read from the file's end, so a long log costs what its tail costs. Lines of info and
// more come first: of the newest `lineCount` of them, and of the debug lines among and after them, the debug lines
// are kept only as far as there is room, newest first, and a first line says how many were left out. With `end`,
// the tail ends there when the log is still that file. "(no log file found)" or "(could not read log file)" when
// there is none.
std::string readLogTail(const std::string& logDir, int lineCount, const SecretScrubber* secrets = nullptr,
                        const std::optional<LogEnd>& end = std::nullopt);

// What a crash file holds, as the bundle carries it. The file is a one-line JSON header ("signal", "timestamp"),
// a line "---" and one line per frame.
struct ParsedCrashFile {
    // False when there is no "---" line: the bundle then carries no "crash" member.
    bool hasSeparator = false;
    // "signal", "signal_name", "timestamp" and the redacted non-empty frame lines as "stack_trace"; or, when the
    // header cannot be read, the single member "parse_error" holding `error`. The record of a run that ended
    // without its clean shut-down and without a crash file (see RunMarker) has "ended": "unexpectedly", its
    // "started" time, signal 0 named "none", and no frames.
    nlohmann::json crash;
    std::string error;
    bool endedUnexpectedly = false;
    // Such a record's end of the run's lines in the log.
    std::optional<LogEnd> logEnd;
};

// Never throws, whatever the text.
ParsedCrashFile parseCrashFile(std::string_view text);

// "SIGSEGV", "SIGABRT", ... ; "SIG" and the number for others.
std::string signalName(int32_t signal);

// The bundle serialised as it is shown, copied and sent: an indent of two, UTF-8 kept, invalid UTF-8 replaced.
std::string serializeBundle(const nlohmann::json& bundle);

// Writes "bundle-<seconds>.json" into `folder` (created when missing) and returns its path; empty, with a warning
// logged, when it cannot be written.
std::string writeBundleFile(const nlohmann::json& bundle, const std::string& folder);

// Keeps the `keep` newest "bundle-*.json" files of `folder` (by the seconds in their names), removing the others;
// a failure is logged, never thrown.
void pruneOldBundles(const std::string& folder, int keep);

} // namespace ovrin
