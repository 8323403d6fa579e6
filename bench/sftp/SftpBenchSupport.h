#pragma once

// What the SFTP timing programs share: wall-clock helpers and a run of OpenSSH's sftp client against the fixture
// server, the reference they are measured next to.
#include "tests/support/SshdServer.h"
#include "tests/support/Subprocess.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ovrin::bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Runs `batch` through OpenSSH's sftp client (a batch file in `scratch`); returns the wall time, process start and
// connect included. Exits the program when sftp fails.
inline double runOpensshSftp(const test::SshdServer& server, const std::filesystem::path& scratch,
                             const std::string& batch) {
    const std::filesystem::path file = scratch / "batch";
    std::ofstream(file) << batch;
    const std::vector<std::string> args{"sftp", "-q", "-F", "/dev/null", "-b", file.string(), "-i",
                                        server.userKey().string(), "-P", std::to_string(server.port()), "-o",
                                        "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
                                        "IdentitiesOnly=yes", server.user() + "@" + server.host()};
    const auto t = Clock::now();
    std::string output;
    if (test::runCommand(args, &output) != 0) {
        std::fprintf(stderr, "sftp failed: %s\n", output.c_str());
        std::exit(1);
    }
    return secondsSince(t);
}

} // namespace ovrin::bench
