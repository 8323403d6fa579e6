#pragma once

// The running program under the test's X server, beside a real sshd whose key profiles it can save and open.
#include "connections/ConnectionDb.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/SshdServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/XServer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace ovrin::test {

inline size_t occurrences(const std::string& text, const std::string& fragment) {
    size_t n = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
    return n;
}

class ProgramSshdTest : public SshdTest {
protected:
    explicit ProgramSshdTest(const std::string& prefix) : dir(prefix) {}

    void SetUp() override {
        if (!hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
        SshdTest::SetUp();
        if (HasFatalFailure()) return;
        std::filesystem::create_directories(home / ".ssh");
    }
    // Before SetUp, for tests that log in with the fixture's password account: the account, and its remote home made
    // here and handed to it, as a server account's home is its own. The test is skipped where the account cannot be
    // made; the caller returns when it is skipped or failed.
    void preparePasswordAccount(const std::filesystem::path& remoteHome) {
        if (!hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
        std::string error;
        if (!SshdServer::ensurePasswordUser(SshdServer::kPasswordUser, SshdServer::kPassword, error))
            GTEST_SKIP() << error;
        std::filesystem::create_directories(remoteHome);
        const passwd* pw = getpwnam(SshdServer::kPasswordUser);
        ASSERT_TRUE(pw);
        ASSERT_EQ(::chown(remoteHome.c_str(), pw->pw_uid, pw->pw_gid), 0);
        // The account reaches its home through the test's folder.
        ::chmod(dir.path().c_str(), 0755);
    }
    // A key profile for the fixture's server in the program's connections database; returns its id.
    int addProfile(const std::string& name, bool requireVpn = false) {
        ConnectionProfile p = keyProfile(*server, name);
        p.requireVpn = requireVpn;
        ConnectionDb db((program.config() / "connections.db").string());
        return db.createProfile(p);
    }
    std::string log() const { return readFile(program.config() / "logs" / "ovrin.log"); }
    nlohmann::json savedTabs() const {
        return nlohmann::json::parse(readFile(program.config() / "window-state.json")).at("tabs");
    }

    TempDir dir;
    std::filesystem::path home = dir.path() / "home";
    ProgramUnderTest program{dir.path(), home};
};

} // namespace ovrin::test
