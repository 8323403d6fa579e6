#pragma once

#include "tests/support/ScopedEnv.h"
#include "tests/support/Subprocess.h"

#include <memory>
#include <string>

namespace ovrin::test {

// An X server of one test's own (Xvfb), optionally with a window manager (openbox), for tests whose windows must
// not meet another test's: a clipboard that another window could take, frames and places that a manager decides.
// Stopped by pid (manager first) on destruction.
class XServer final {
public:
    // The first tool that start() needs and is not installed, as a reason to skip; empty when all are there.
    static std::string missingTool(bool withWindowManager);
    // Null with the reason in `error` when the server (or the manager) does not come up.
    static std::unique_ptr<XServer> start(bool withWindowManager, std::string& error);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // ":N", for DISPLAY.
    const std::string& display() const { return display_; }

private:
    XServer() = default;

    std::string display_;
    std::unique_ptr<Subprocess> server_;
    std::unique_ptr<Subprocess> manager_;
};

// An X server of one test's own (no window manager), DISPLAY while the object lives; DISPLAY is put back after.
struct OwnDisplay {
    std::unique_ptr<XServer> server;
    std::unique_ptr<ScopedEnv> display;
};

// Starts `own`: skips the test when Xvfb is missing, fails it when the server does not come up. Call it inside
// ASSERT_NO_FATAL_FAILURE and return when the test IsSkipped().
void startOwnDisplay(OwnDisplay& own);

// Whether a program of that name is on PATH.
bool onPath(const std::string& name);

} // namespace ovrin::test
