#pragma once

#include "tests/support/Subprocess.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ovrin::test {

// The real program as a user starts it, under the test's X server: its own configuration folder (and HOME when
// given), a UI-test script, no sound. Either run to completion or started and driven while it runs.
class ProgramUnderTest final {
public:
    ProgramUnderTest(std::filesystem::path work, std::filesystem::path home = {});
    ~ProgramUnderTest();

    const std::filesystem::path& config() const { return config_; }
    // The executable the next run or start starts (by default the build's "ovrin"), e.g. a copy of it installed
    // elsewhere.
    void setExecutable(std::filesystem::path program) { program_ = std::move(program); }
    // Command-line arguments given to the program by the next run or start.
    void setArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
    // Runs the script to the program's end; the exit status, output in `out`.
    int run(const std::string& script, std::string* out = nullptr);
    // Starts the program with the script and leaves it running.
    void start(const std::string& script);
    // The started program's exit status once it ended within timeoutMs, else -1 (it is then still running).
    int waitForExit(int timeoutMs);
    // Ends the started program as a service manager would (a termination signal) and reaps it.
    void stop();
    pid_t pid() const { return process_ ? process_->pid() : -1; }

    // The log: while started, what it printed so far; afterwards, its log file.
    std::string log() const;
    // Waits for the log to hold text (occurrences times), at most timeoutMs; true once it does.
    bool waitForLog(const std::string& text, int timeoutMs, size_t occurrences = 1);
    // The counters of the "Metrics at exit" line.
    std::map<std::string, double> exitMetrics() const;
    // The counters of the last "metrics" line of the script ("Metrics now: ..." in the log).
    std::map<std::string, double> scriptMetrics() const;

private:
    std::map<std::string, double> metricsLogged(const std::string& marker) const;
    std::vector<std::string> commandLine() const;

    std::filesystem::path work_, config_, home_, program_;
    std::vector<std::string> arguments_;
    std::unique_ptr<Subprocess> process_;
    std::string seen_;
};

// What a UI-test script must not have logged: a wait that ran out or a click on nothing.
void expectScriptRanClean(const std::string& log);
// The X window of a process (found by its _NET_WM_PID), 0 when none within timeoutMs.
unsigned long windowOfProcess(pid_t pid, int timeoutMs);
// The counters of the last log line holding `marker` ("Metrics at exit: " or "Metrics now: ").
std::map<std::string, double> loggedMetrics(const std::string& log, const std::string& marker);
// Waits (at most timeoutMs) until a window of the process at least 100 pixels wide and high is viewable, lets
// settleMs pass, and returns the share of its pixels that are pure black, 0..1; -1 when none became viewable or
// its picture could not be read.
double blackShareOnceViewable(pid_t pid, int timeoutMs, int settleMs);
// Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW).
bool askWindowToClose(unsigned long window);

// A window's picture as the X server shows it, or a PPM file's: RGB rows, top first.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    // The pixels of `other` that differ from this picture's by more than `tolerance` in a channel; every pixel
    // when the sizes differ.
    size_t pixelsDifferingFrom(const Picture& other, int tolerance) const;
};
// Empty (0 x 0) when the window cannot be read.
Picture grabWindow(unsigned long window);
// Empty when the file is not a binary PPM (P6, 8 bits).
Picture readPpm(const std::filesystem::path& file);
void writePpm(const std::filesystem::path& file, const Picture& picture);

} // namespace ovrin::test
