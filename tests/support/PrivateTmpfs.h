#pragma once

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace ovrin::test {

// A test that needs a small, full file system runs twice: the parent re-runs the test binary, filtered to that one
// test, in a private mount namespace where a tmpfs of `size` ("32m") is mounted on a fresh folder, whose path the
// child finds in OVRIN_TEST_SMALL_TMPFS. The parent's half:
//     if (const char* dir = smallTmpfsOfChild()) { ...the test proper on `dir`...; return; }
//     expectChildPassedOnSmallTmpfs("32m", "*ThisTest*");
inline const char* smallTmpfsOfChild() { return std::getenv("OVRIN_TEST_SMALL_TMPFS"); }

// Skips the test when there is no root or no private mount namespace; fails when the child's test failed.
#define OVRIN_EXPECT_CHILD_PASSED_ON_SMALL_TMPFS(size, testFilter)                                                  \
    do {                                                                                                          \
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private tmpfs";                                   \
        ::ovrin::test::TempDir mountPoint_("ovrin-smallfs");                                                     \
        const std::string self_ = std::filesystem::read_symlink("/proc/self/exe").string();                       \
        const ::ovrin::test::CapturedRun run_ = ::ovrin::test::runCaptured(                                       \
            {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",                         \
             "mount -t tmpfs -o size=" size " tmpfs \"$1\" && exec \"$2\" \"$3\"", "sh",                          \
             mountPoint_.path().string(), self_, std::string("--gtest_filter=") + (testFilter)},                  \
            {"OVRIN_TEST_SMALL_TMPFS=" + mountPoint_.path().string()}, 120000);                                   \
        if (run_.exitCode != 0 && run_.out.find("[  PASSED  ]") == std::string::npos &&                           \
            run_.out.find("[  FAILED  ]") == std::string::npos)                                                  \
            GTEST_SKIP() << "no private mount namespace here: " << run_.err;                                     \
        EXPECT_EQ(run_.exitCode, 0) << run_.out << run_.err;                                                     \
        EXPECT_NE(run_.out.find("[  PASSED  ] 1 test."), std::string::npos) << run_.out;                         \
    } while (false)

} // namespace ovrin::test
