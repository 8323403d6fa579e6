#include "tests/support/XServer.h"

#include "tests/support/TempDir.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

namespace ovrin::test {

namespace {

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

} // namespace

bool onPath(const std::string& name) {
    return runCommand({"sh", "-c", "command -v '" + name + "' >/dev/null"}) == 0;
}

std::string XServer::missingTool(bool withWindowManager) {
    for (const char* tool : {"Xvfb", "xprop"})
        if (!onPath(tool)) return tool;
    if (withWindowManager && !onPath("openbox")) return "openbox";
    return {};
}

std::unique_ptr<XServer> XServer::start(bool withWindowManager, std::string& error) {
    if (const std::string tool = missingTool(withWindowManager); !tool.empty()) {
        error = tool + " is not installed (scripts/install-deps.sh --with-tests)";
        return nullptr;
    }
    std::unique_ptr<XServer> x(new XServer());
    // Display numbers well above the ones the test run and the developers use; a lock file marks one taken.
    for (int n = 170; n < 260 && !x->server_; ++n) {
        if (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
        x->display_ = ":" + std::to_string(n);
        x->server_ = std::make_unique<Subprocess>(
            std::vector<std::string>{"Xvfb", x->display_, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, false);
        // Two tests may pick the same number at once; the server that holds the lock file is the one that runs.
        const std::string display = x->display_;
        const auto lock = "/tmp/.X" + std::to_string(n) + "-lock";
        const pid_t pid = x->server_->pid();
        const auto holdsLock = [&] {
            return std::filesystem::exists(lock) && std::atoi(readFile(lock).c_str()) == pid;
        };
        // A server that lost the race exits at once; the next number is tried then, not after the deadline.
        const bool ours = waitUntil([&] {
            return !x->server_->running() || (holdsLock() && runCommand({"xprop", "-display", display, "-root"}) == 0);
        }, 10000) && x->server_->running() && holdsLock();
        if (!ours) x->server_.reset();
    }
    if (!x->server_) {
        error = "no X server could be started";
        return nullptr;
    }
    if (!withWindowManager) return x;
    x->manager_ = std::make_unique<Subprocess>(
        std::vector<std::string>{"env", "DISPLAY=" + x->display_, "openbox", "--sm-disable"}, false);
    // The manager announces itself on the root window once it runs.
    const std::string display = x->display_;
    const bool managed = waitUntil([&] {
        std::string out;
        return runCommand({"xprop", "-display", display, "-root", "_NET_SUPPORTING_WM_CHECK"}, &out) == 0 &&
               out.find("window id") != std::string::npos;
    }, 20000);
    if (!managed) {
        error = "openbox did not start on " + display;
        return nullptr;
    }
    return x;
}

XServer::~XServer() {
    manager_.reset();
    server_.reset();
}

} // namespace ovrin::test
