#pragma once

// What the desktop benches share: the CPU time and voluntary context switches of a set of processes sampled from
// /proc, finding a program's children and its window, waiting while a child's output is drained, and ending a
// started program as a session manager would. Needs X11 (link X11::X11); include it after the project's headers,
// since Xlib defines Bool and None as macros.
#include "bench/BenchSupport.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ovrin::bench {

namespace fs = std::filesystem;

inline double msSince(Clock::time_point t) { return secondsSince(t) * 1000.0; }

// Ours over the peer's, as "1.23x"; "-" when either was not measured.
inline std::string ratio(double ours, double theirs) {
    if (ours < 0 || theirs < 0) return "-";
    if (theirs == 0) return ours == 0 ? "1x (both 0)" : "n/a (peer 0)";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2fx", ours / theirs);
    return buf;
}

// Ends a started program as a session manager would (SIGTERM to its process group) and reaps it; one that is
// still there after 10 s is killed.
inline void endProgram(test::Subprocess& p) {
    if (p.pid() > 0) kill(-p.pid(), SIGTERM);
    const auto start = Clock::now();
    std::string line;
    while (p.running() && msSince(start) < 10000) p.readLine(line, 20);
    p.stop();
}

struct ThreadSwitches {
    std::string name;
    double voluntary = 0;
};

// The counted processes at one moment: their CPU seconds (all threads, ended ones included), and the voluntary
// switches of each thread living then, by "pid/tid".
struct Sample {
    double cpuSeconds = 0;
    std::map<std::string, ThreadSwitches> threads;
};

inline Sample sample(const std::vector<pid_t>& pids) {
    Sample s;
    for (const pid_t pid : pids) {
        s.cpuSeconds += processCpuSeconds(pid);
        const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
        std::error_code ec;
        for (const auto& task : fs::directory_iterator(tasks, ec)) {
            ThreadSwitches t;
            std::ifstream status(task.path() / "status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("Name:", 0) == 0) t.name = line.substr(line.find_first_not_of(" \t", 5));
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0) t.voluntary = std::atof(line.c_str() + 24);
            }
            s.threads[std::to_string(pid) + "/" + task.path().filename().string()] = t;
        }
    }
    return s;
}

inline double totalSwitches(const Sample& s) {
    double total = 0;
    for (const auto& [key, t] : s.threads) total += t.voluntary;
    return total;
}

// The voluntary switches made between two samples by the threads living at the second, by thread name: a thread
// that started meanwhile counts whole, one that ended is not there (its count went with it).
inline std::map<std::string, std::pair<int, double>> switchesByName(const Sample& before, const Sample& after) {
    std::map<std::string, std::pair<int, double>> byName;  // threads, switches
    for (const auto& [key, t] : after.threads) {
        const auto was = before.threads.find(key);
        auto& entry = byName[t.name];
        ++entry.first;
        entry.second += t.voluntary - (was == before.threads.end() ? 0 : was->second.voluntary);
    }
    return byName;
}

inline double switchesBetween(const Sample& before, const Sample& after, const std::string& leaveOutPrefix = {}) {
    double total = 0;
    for (const auto& [name, entry] : switchesByName(before, after))
        if (leaveOutPrefix.empty() || name.rfind(leaveOutPrefix, 0) != 0) total += entry.second;
    return total;
}

// Threads living at the first sample and gone at the second: their switches in between are not counted.
inline int endedThreads(const Sample& before, const Sample& after) {
    int ended = 0;
    for (const auto& [key, t] : before.threads) ended += after.threads.count(key) ? 0 : 1;
    return ended;
}

// "name xN +M, ..." largest first, threads that switched only.
inline std::string switchesBreakdown(const Sample& before, const Sample& after) {
    const auto byName = switchesByName(before, after);
    std::vector<std::pair<std::string, std::pair<int, double>>> sorted(byName.begin(), byName.end());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second.second > b.second.second; });
    std::ostringstream out;
    for (const auto& [name, entry] : sorted) {
        if (entry.second <= 0) continue;
        out << (out.tellp() > 0 ? ", " : "") << name << " x" << entry.first << " +" << static_cast<long>(entry.second);
    }
    return out.str();
}

// The children of `parent` whose command name is `comm`.
inline std::vector<pid_t> childrenNamed(pid_t parent, const std::string& comm) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = test::readFile(entry.path() / "stat");
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size()) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && stat.substr(open + 1, close - open - 1) == comm) out.push_back(std::stoi(name));
    }
    return out;
}

inline bool waitFor(int timeoutMs, const std::function<bool()>& done, test::Subprocess* drain = nullptr) {
    const auto start = Clock::now();
    std::string line;
    while (!done()) {
        if (msSince(start) >= timeoutMs) return false;
        if (drain) drain->readLine(line, 50);
        else std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Gives the program's shown top-level window the keyboard focus, as a click on it would under a window manager;
// ours gets it from the script's click into the terminal. False when it has none (no _NET_WM_PID of its own on a
// viewable child of the root window).
inline bool focusWindowOf(pid_t pid) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(d, children[i], &attributes) || attributes.map_state != IsViewable ||
                attributes.override_redirect)
                continue;
            Atom type;
            int format;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                                   &data) == Success && data) {
                if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) found = children[i];
                XFree(data);
            }
        }
        if (children) XFree(children);
    }
    if (found) XSetInputFocus(d, found, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
    return found != 0;
}

} // namespace ovrin::bench
