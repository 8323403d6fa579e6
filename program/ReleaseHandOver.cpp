#include "program/ReleaseHandOver.h"

#include "app/platform/ExecProgram.h"
#include "app/platform/WatchedStart.h"
#include "maintenance/RunMarker.h"
#include "maintenance/SelfUpdate.h"
#include "maintenance/UpdateChecker.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <sys/wait.h>

namespace ovrin {
namespace {

// A release is given this long to draw its first frames; one still busy then is taken to have failed its start.
constexpr int kStartTimeoutMs = 60000;
// How long a release that missed its deadline has to end on a termination signal before it is killed.
constexpr int kEndGraceMs = 3000;

// A test may shorten the deadline; only under the UI-test switch, so no user setting of the environment can.
int startTimeoutMs() {
    const char* value = std::getenv("OVRIN_UITEST_RELEASE_START_MS");
    if (!std::getenv("OVRIN_UITEST") || !value || !*value) return kStartTimeoutMs;
    return std::max(0, std::atoi(value));
}

// Ends a release that never said it had started, and reaps it.
void endRelease(pid_t pid) {
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndGraceMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// The previous release is back in place: its program takes over this process, with its id and its arguments.
int startPreviousRelease(const std::string& executable, char* argv[]) {
    spdlog::shutdown();
    const std::string failure = execProgram(executable, argv);
    std::fprintf(stderr, "Ovrin: the previous program could not be started again: %s\n", failure.c_str());
    return 1;
}

} // namespace

int handOverToRelease(const std::string& executable, char* argv[], const std::string& configDir) {
    spdlog::info("Starting the updated program: {}", executable);
    spdlog::default_logger()->flush();
    const int timeoutMs = startTimeoutMs();
    const WatchedStart start = startAndWatch(executable, argv, timeoutMs);
    if (start.outcome == WatchedStart::Outcome::Started) {
        spdlog::info("The updated program has started (process {})", start.pid);
        spdlog::shutdown();
        return 0;
    }
    std::string why = watchedStartFailure(start);
    if (start.outcome == WatchedStart::Outcome::StillStarting) {
        // Hung before its first frame: left running, it would be tried again at every start, hanging each time.
        why = "it had not said it had started after " + std::to_string((timeoutMs + 999) / 1000) +
              " s, so it was ended";
        endRelease(start.pid);
        // Ended on purpose: its next start has no unexpected end to report.
        RunMarker::forgetRunOf(configDir, start.pid);
    }
    const SelfUpdate::InstallInfo install = SelfUpdate::describeInstall(executable);
    if (SelfUpdate::returnToPreviousRelease(install.installDir) != SelfUpdate::Recovery::ReturnedToPrevious) {
        // Nothing of an update was waiting for this start (the program started was the previous release itself),
        // or the swap could not be undone, which the next start retries.
        spdlog::error("The updated program failed to start ({})", why);
        spdlog::shutdown();
        return start.outcome == WatchedStart::Outcome::Exited && start.code != 0 ? start.code : 1;
    }
    spdlog::warn("The new release failed to start ({}); Ovrin {} was put back.", why,
                 UpdateChecker::kRunningVersion);
    return startPreviousRelease(executable, argv);
}

int continueAsInstalledProgram(const std::string& executable, char* argv[]) {
    spdlog::info("Starting the installed program again: {}", executable);
    spdlog::shutdown();
    // An older release watching this start hears from the program that goes on.
    passStartReportChannelOn();
    const std::string failure = execProgram(executable, argv);
    std::fprintf(stderr, "Ovrin: the installed program could not be started: %s\n", failure.c_str());
    return 1;
}

} // namespace ovrin
