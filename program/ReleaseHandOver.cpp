#include "program/ReleaseHandOver.h"

#include "app/platform/ExecProgram.h"
#include "app/platform/WatchedStart.h"
#include "maintenance/SelfUpdate.h"
#include "maintenance/UpdateChecker.h"

#include <spdlog/spdlog.h>

#include <cstdio>

namespace ovrin {
namespace {

// A release is given this long to draw its first frames; one still busy then is left to its own next start.
constexpr int kStartTimeoutMs = 60000;

// The previous release is back in place: its program takes over this process, with its id and its arguments.
int startPreviousRelease(const std::string& executable, char* argv[]) {
    spdlog::shutdown();
    const std::string failure = execProgram(executable, argv);
    std::fprintf(stderr, "Ovrin: the previous program could not be started again: %s\n", failure.c_str());
    return 1;
}

} // namespace

int handOverToRelease(const std::string& executable, char* argv[]) {
    spdlog::info("Starting the updated program: {}", executable);
    spdlog::default_logger()->flush();
    const WatchedStart start = startAndWatch(executable, argv, kStartTimeoutMs);
    if (start.outcome == WatchedStart::Outcome::Started) {
        spdlog::info("The updated program has started (process {})", start.pid);
        spdlog::shutdown();
        return 0;
    }
    if (start.outcome == WatchedStart::Outcome::StillStarting) {
        spdlog::warn("The updated program has not finished starting within {} s; it is left running (process {})",
                     kStartTimeoutMs / 1000, start.pid);
        spdlog::shutdown();
        return 0;
    }
    const std::string why = watchedStartFailure(start);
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

} // namespace ovrin
