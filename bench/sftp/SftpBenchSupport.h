#pragma once

// The reference the SFTP timing programs are measured next to: OpenSSH's sftp client against the fixture server.
#include "bench/BenchSupport.h"
#include "tests/support/SshdServer.h"
#include "tests/support/Subprocess.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ovrin::bench {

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
