/*
 * Brings up a private Xvfb, and openbox inside it on request, and hands back an object that owns
 * both processes. The start checks the tools, launches the server, polls until a client can talk
 * to it, and only then launches the manager on the display number it learned. A failure at any of
 * these steps gives null and a reason. The fixture helper wraps this for a test and points DISPLAY
 * at the new server.
 */
#include "tests/support/XServer.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <unistd.h>

namespace ovrin::test {

namespace {

// The condition is tested once more after the deadline, so a result that came during the last
// sleep still counts. A timeout of 0 gives just that one test.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

} // namespace

void startOwnDisplay(OwnDisplay& own) {
    if (const std::string tool = XServer::missingTool(false); !tool.empty()) GTEST_SKIP() << tool << " missing";
    std::string error;
    own.server = XServer::start(false, error);
    ASSERT_TRUE(own.server) << error;
    // Members of OwnDisplay go in reverse order, so DISPLAY is put back before the server it names
    // is stopped.
    own.display = std::make_unique<ScopedEnv>("DISPLAY", own.server->display());
}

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
    // The server picks a free display number itself (its lock file decides a race with any other server) and writes
    // it to a file; exec keeps the shell's pid, so the server is stopped by that pid.
    char numberFile[] = "/tmp/ovrin-xvfb-XXXXXX";
    // Creating the file here reserves a unique name; the descriptor is closed because the shell
    // opens the file again as descriptor 3.
    const int fd = ::mkstemp(numberFile);
    if (fd < 0) {
        error = "no file for the X server's display number";
        return nullptr;
    }
    ::close(fd);
    x->server_ = std::make_unique<Subprocess>(
        std::vector<std::string>{"sh", "-c",
                                 std::string("exec Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>") +
                                     numberFile},
        false);
    // A server that has died also ends the wait, to spare the full 20 seconds; the checks after
    // the wait turn that case into a failure.
    const bool up = waitUntil([&] {
        if (!x->server_->running()) return true;
        const std::string number = readFile(numberFile);
        // The newline marks a number written in full: "12\n" becomes ":12", while a bare "1" could
        // still be the first half of 12.
        if (number.empty() || number.back() != '\n') return false;
        x->display_ = ":" + number.substr(0, number.size() - 1);
        return runCommand({"xprop", "-display", x->display_, "-root"}) == 0;
    }, 20000) && x->server_->running() && !x->display_.empty();
    std::filesystem::remove(numberFile);
    if (!up) x->server_.reset();
    if (!x->server_) {
        error = "no X server could be started";
        return nullptr;
    }
    if (!withWindowManager) return x;
    x->manager_ = std::make_unique<Subprocess>(
        std::vector<std::string>{"env", "DISPLAY=" + x->display_, "openbox", "--sm-disable"}, false);
    // The manager announces itself on the root window once it runs.
    const std::string display = x->display_;
    // xprop can exit with 0 although the property is absent, so its text decides.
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
