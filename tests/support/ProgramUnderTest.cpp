/*
 * Runs the program as a child process with a UI script and its own configuration folder, then
 * reads back its output, its counters and the pixels of its X windows. Both run and start write
 * the script, seed the settings and set environment variables for the launch; run blocks to the
 * end, while start keeps process_ for waitForLog, waitForExit and stop. Output read from a started
 * program gathers in seen_, which serves as the log until process_ is dropped, and from then on
 * the log file does. The window helpers stand apart from the class, each with a display connection
 * of its own.
 */
#include "tests/support/ProgramUnderTest.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace ovrin::test {

namespace {

namespace fs = std::filesystem;

// Tests the condition before the clock, so it runs at least once even with a timeout of 0, and a
// condition that comes true during the last pause still counts.
bool waitUntil(int timeoutMs, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Settings every test program starts with unless the test's own settings.json sets them: tests run offline, so the
// plug-in update check is off; and a test program runs for minutes at most, yet a screensaver over the window would
// swallow its scripted input, so the screensaver's idle timer is off (0). A file that is not a JSON object is left
// alone.
void seedTestSettings(const fs::path& config) {
    const fs::path file = config / "settings.json";
    nlohmann::json values = nlohmann::json::object();
    if (fs::exists(file)) {
        // With exceptions off, a syntax error yields a discarded value, which is no object and so
        // leaves by the same return as an array or a number.
        values = nlohmann::json::parse(readFile(file), nullptr, false);
        if (!values.is_object()) return;
    }
    bool changed = false;
    for (const auto& [key, value] :
         {std::pair<const char*, nlohmann::json>{"plugins.update_check.enabled", false},
          std::pair<const char*, nlohmann::json>{"screensaver.idle_seconds", 0}}) {
        // The dotted names are flat keys, not paths into nested objects. A key the test wrote wins
        // whatever its value, even null.
        if (values.contains(key)) continue;
        values[key] = value;
        changed = true;
    }
    if (changed) writeFile(file, values.dump(2));
}

// Sets the variables the program reads for as long as it starts, and puts them back.
struct ProgramEnvironment {
    ProgramEnvironment(const fs::path& config, const fs::path& script, const fs::path& home) {
        set("OVRIN_CONFIG_DIR", config.string());
        set("OVRIN_UITEST", script.string());
        set("SDL_AUDIODRIVER", "dummy");
        if (!home.empty()) set("HOME", home.string());
    }
    // Restores in the order of setting, which brings back the old values only while each name is
    // set once: a name set twice would end with its first override.
    ~ProgramEnvironment() {
        for (auto& [name, value] : saved) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    void set(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        // Copies the old value before setenv, which may invalidate the pointer getenv gave.
        // nullopt marks a name that was unset, as distinct from one set to an empty string.
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

} // namespace

// config_ is built from the member work_, as the parameter has been moved from by then; this
// relies on work_ being declared first in the class.
ProgramUnderTest::ProgramUnderTest(fs::path work, fs::path home)
    : work_(std::move(work)), config_(work_ / "config"), home_(std::move(home)) {
    const char* bin = std::getenv("OVRIN_BINARY_DIR");
    program_ = fs::path(bin ? bin : ".") / "ovrin";
    fs::create_directories(config_);
}

// A test that fails half-way still ends its program here; after waitForExit has taken the status
// there is nothing left to do.
ProgramUnderTest::~ProgramUnderTest() { stop(); }

std::vector<std::string> ProgramUnderTest::commandLine() const {
    std::vector<std::string> argv{program_.string()};
    argv.insert(argv.end(), arguments_.begin(), arguments_.end());
    return argv;
}

int ProgramUnderTest::run(const std::string& script, std::string* out) {
    writeFile(work_ / "script.txt", script);
    // Seeded at launch and not in the constructor, so a settings.json the test writes in between
    // is kept and only completed.
    seedTestSettings(config_);
    ProgramEnvironment env(config_, work_ / "script.txt", home_);
    return runCommand(commandLine(), out);
}

void ProgramUnderTest::start(const std::string& script) {
    writeFile(work_ / "script.txt", script);
    seedTestSettings(config_);
    ProgramEnvironment env(config_, work_ / "script.txt", home_);
    // Drops the output of an earlier program, or waitForLog could be satisfied by a line the new
    // one never printed.
    seen_.clear();
    // The file log is written in blocks while the program runs; its standard output carries every line at once.
    process_ = std::make_unique<Subprocess>(commandLine(), true);
}

int ProgramUnderTest::waitForExit(int timeoutMs) {
    // Also the answer after an earlier call has returned the status, since that call dropped
    // process_.
    if (!process_) return -1;
    std::optional<int> status;
    std::string line;
    const bool ended = waitUntil(timeoutMs, [&] {
        while (process_->readLine(line, 0)) seen_ += line + "\n";  // keeps the pipe from filling up
        return (status = process_->exitStatus()).has_value();
    });
    if (!ended) return -1;
    process_.reset();  // already reaped: its destructor finds nothing left to stop
    // A death by signal is reported as shells do, 128 plus the signal number: SIGTERM (15) gives
    // 143, SIGSEGV (11) gives 139.
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
}

// The exit status is not kept, so a test that wants it calls waitForExit instead. Dropping
// process_ also switches log() over to the file.
void ProgramUnderTest::stop() {
    if (process_) process_->stop();
    process_.reset();
}

// Reads nothing from the pipe itself: while the program runs, the result grows only through
// waitForLog and waitForExit.
std::string ProgramUnderTest::log() const {
    return process_ ? seen_ : readFile(config_ / "logs" / "ovrin.log");
}

bool ProgramUnderTest::waitForLog(const std::string& text, int timeoutMs, size_t occurrences) {
    auto count = [&](const std::string& l) {
        size_t found = 0;
        // Moves on by one character per match, so overlapping ones count: "aa" is found twice in
        // "aaa".
        for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++found;
        return found;
    };
    // With no process held, the log file is judged once and the timeout plays no part.
    if (!process_) return count(log()) >= occurrences;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    // Counts over everything since start, not since this call: waiting again for the same text
    // returns at once unless occurrences is raised.
    while (count(seen_) < occurrences) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Each read gets only the time that is left, so a stream of other lines cannot stretch the
        // wait. Less than a millisecond left rounds down to 0 and ends it.
        if (left.count() <= 0 || !process_->readLine(line, static_cast<int>(left.count()))) return false;
        seen_ += line + "\n";
    }
    return true;
}

std::map<std::string, double> ProgramUnderTest::exitMetrics() const { return metricsLogged("Metrics at exit: "); }

std::map<std::string, double> ProgramUnderTest::scriptMetrics() const { return metricsLogged("Metrics now: "); }

std::map<std::string, double> ProgramUnderTest::metricsLogged(const std::string& marker) const {
    return loggedMetrics(log(), marker);
}

std::map<std::string, double> loggedMetrics(const std::string& log, const std::string& marker) {
    std::map<std::string, double> out;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        const auto at = line.find(marker);
        if (at == std::string::npos) continue;
        // Each marked line starts afresh, so a counter missing from the last one is not carried
        // over from an earlier one.
        out.clear();
        std::istringstream items(line.substr(at + marker.size()));
        std::string item;
        while (std::getline(items, item, ',')) {
            const auto eq = item.find('=');
            if (eq == std::string::npos) continue;
            std::string name = item.substr(0, eq);
            // Removes the blank after the comma: " b=2.5" is stored under "b".
            name.erase(0, name.find_first_not_of(' '));
            // atof reads as far as the number goes, so "12ms" gives 12 and a value without a
            // number gives 0.
            out[name] = std::atof(item.c_str() + eq + 1);
        }
    }
    return out;
}

namespace {

// Xlib ignores the returned value; what counts is that the handler returns, so the failed call can
// report through its own result.
int skipXError(Display*, XErrorEvent*) { return 0; }

// Windows come and go while a test walks the tree (the program makes and drops windows as it starts): a window
// gone between listing and reading is skipped. Xlib's own handler would end the whole test process at such an
// error, leaving the program and its X server running, so ctest waited out its time-out.
class SkippedXErrors {
public:
    // The handler belongs to the whole process, not to one display, so these objects must end in
    // the reverse order of their making.
    SkippedXErrors() : previous_(XSetErrorHandler(skipXError)) {}
    ~SkippedXErrors() { XSetErrorHandler(previous_); }
    SkippedXErrors(const SkippedXErrors&) = delete;
    SkippedXErrors& operator=(const SkippedXErrors&) = delete;

private:
    XErrorHandler previous_;
};

// Every window carrying the process's _NET_WM_PID (the program has more than its main window: the clipboard's).
void windowsOf(Display* d, Window w, Atom pidAtom, pid_t pid, std::vector<Window>& out) {
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        // Xlib hands over 32-bit items as longs, 8 bytes each on 64-bit Linux, hence the cast to
        // unsigned long and not to a 32-bit type.
        if (count == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) out.push_back(w);
        XFree(data);
    }
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n; ++i) windowsOf(d, children[i], pidAtom, pid, out);
        if (children) XFree(children);
    }
}

// With several windows the first in walk order is taken, which need not be the main one.
unsigned long findWindow(Display* d, Window w, Atom pidAtom, pid_t pid) {
    std::vector<Window> found;
    windowsOf(d, w, pidAtom, pid, found);
    return found.empty() ? 0 : found.front();
}

} // namespace

unsigned long windowOfProcess(pid_t pid, int timeoutMs) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 0;
    // Declared before the work and destroyed after XCloseDisplay, whose final sync can still
    // deliver errors.
    const SkippedXErrors skipped;
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    unsigned long window = 0;
    // A window counts as soon as it exists and carries the pid, mapped or not.
    waitUntil(timeoutMs, [&] { return (window = findWindow(d, DefaultRootWindow(d), pidAtom, pid)) != 0; });
    XCloseDisplay(d);
    return window;
}

double blackShareOnceViewable(pid_t pid, int timeoutMs, int settleMs) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return -1;
    const SkippedXErrors skipped;
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    XWindowAttributes attributes{};
    Window shown = 0;
    // Polled without a pause worth the name: the test wants the first moment the main window can be seen.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Unlike waitUntil, this checks the clock first, so a timeout of 0 never looks at all.
    while (!shown && std::chrono::steady_clock::now() < deadline) {
        std::vector<Window> windows;
        windowsOf(d, DefaultRootWindow(d), pidAtom, pid, windows);
        // The loop does not stop at a match: if several windows qualify, the last in walk order is
        // measured.
        for (Window w : windows)
            if (XGetWindowAttributes(d, w, &attributes) && attributes.map_state == IsViewable &&
                attributes.width >= 100 && attributes.height >= 100)
                shown = w;
        if (!shown) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    double share = -1;
    if (shown) {
        std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
        // Read again because the window may have been resized while settling, and XGetImage fails
        // for an area reaching outside it.
        XGetWindowAttributes(d, shown, &attributes);
        if (XImage* image = XGetImage(d, shown, 0, 0, static_cast<unsigned>(attributes.width),
                                      static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap)) {
            size_t black = 0;
            for (int y = 0; y < attributes.height; ++y)
                for (int x = 0; x < attributes.width; ++x) black += (XGetPixel(image, x, y) & 0xffffff) == 0;
            // For a 100 x 100 window with 2500 black pixels this is 0.25.
            share = static_cast<double>(black) / (static_cast<double>(attributes.width) * attributes.height);
            XDestroyImage(image);
        }
    }
    XCloseDisplay(d);
    return share;
}

size_t Picture::pixelsDifferingFrom(const Picture& other, int tolerance) const {
    // The larger area stands for "every pixel": 10 x 10 against 20 x 10 gives 200.
    if (width != other.width || height != other.height || rgb.size() != other.rgb.size())
        return static_cast<size_t>(std::max(width * height, other.width * other.height));
    size_t differing = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        bool differs = false;
        // Widened to int so the difference can go negative. A difference equal to the tolerance
        // passes: with 8, 100 and 108 match while 100 and 109 do not.
        for (size_t c = 0; c < 3; ++c) differs |= std::abs(int(rgb[i + c]) - int(other.rgb[i + c])) > tolerance;
        differing += differs ? 1 : 0;
    }
    return differing;
}

Picture grabWindow(unsigned long window) {
    Picture picture;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return picture;
    const SkippedXErrors skipped;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(d, window, &attributes) && attributes.width > 0 && attributes.height > 0) {
        if (XImage* image = XGetImage(d, window, 0, 0, static_cast<unsigned>(attributes.width),
                                      static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap)) {
            // Set only once the image is in hand, so a failed read leaves the picture at 0 x 0.
            picture.width = attributes.width;
            picture.height = attributes.height;
            picture.rgb.reserve(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 3);
            for (int y = 0; y < picture.height; ++y)
                for (int x = 0; x < picture.width; ++x) {
                    // Takes red from bits 16 to 23, green from 8 to 15 and blue from 0 to 7:
                    // 0x336699 becomes 0x33, 0x66, 0x99. This presumes a visual laid out that way.
                    const unsigned long pixel = XGetPixel(image, x, y);
                    picture.rgb.insert(picture.rgb.end(), {static_cast<uint8_t>((pixel >> 16) & 0xff),
                                                           static_cast<uint8_t>((pixel >> 8) & 0xff),
                                                           static_cast<uint8_t>(pixel & 0xff)});
                }
            XDestroyImage(image);
        }
    }
    XCloseDisplay(d);
    return picture;
}

Picture readPpm(const fs::path& file) {
    Picture picture;
    const std::string data = readFile(file);
    std::istringstream in(data);
    std::string magic;
    int w = 0, h = 0, most = 0;
    if (!(in >> magic >> w >> h >> most) || magic != "P6" || most != 255 || w <= 0 || h <= 0) return picture;
    // Exactly one whitespace byte ends the header; skipping more would swallow pixel bytes that
    // happen to equal a blank or newline.
    in.get();
    // For "P6\n2 1\n255\n" the pixels start at offset 11 and take 2 * 1 * 3 = 6 bytes.
    const size_t start = static_cast<size_t>(in.tellg());
    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 3;
    if (data.size() < start + bytes) return picture;
    picture.width = w;
    picture.height = h;
    picture.rgb.assign(data.begin() + static_cast<std::ptrdiff_t>(start),
                       data.begin() + static_cast<std::ptrdiff_t>(start + bytes));
    return picture;
}

// The header has the form readPpm accepts. rgb must hold width * height * 3 bytes, which is not
// checked here.
void writePpm(const fs::path& file, const Picture& picture) {
    std::string data = "P6\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n";
    data.append(picture.rgb.begin(), picture.rgb.end());
    writeFile(file, data);
}

bool askWindowToClose(unsigned long window) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const SkippedXErrors skipped;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With no event mask the event goes to the client that created the window. True says only that
    // it was sent, not that the program closed anything.
    const bool sent = XSendEvent(d, window, False, NoEventMask, &e) != 0;
    XFlush(d);
    XCloseDisplay(d);
    return sent;
}

// Both phrases must match the program's own log wording: if that changes, these checks pass
// without testing anything.
void expectScriptRanClean(const std::string& log) {
    EXPECT_EQ(log.find("gave up"), std::string::npos) << log;
    EXPECT_EQ(log.find("nothing shows that text"), std::string::npos) << log;
}

} // namespace ovrin::test
