// End to end in a window: `cat` of a 50 MB file in a remote shell on a local sshd, for two files (text with colour
// escapes every few bytes, and the mixed stream of MixedStream.h), shown by
//   - Ovrin itself (the real program under a UI-test script: a saved profile double-clicked, the command typed),
//   - xterm running OpenSSH's ssh,
//   - xterm running PuTTY's plink,
//   - PuTTY's own terminal window,
//   - st and alacritty running OpenSSH's ssh,
// all on the same display and against the same sshd, with the same cell grid and font size, plus OpenSSH's client
// writing to /dev/null (transport only, no terminal) as the floor.
//
// Every run types the same remote command, `date +%s.%N > T0; cat FILE`, so the clock starts on the server when cat
// starts (one machine, one clock). It stops when the terminal has taken the last byte: for Ovrin the log line of the
// pane's end of session, written once the last byte is in the emulator (the frame that shows it is presented in the
// same turn of the main loop); for xterm and PuTTY the moment the terminal program exits, which it does after
// reading its pty to the end. Each terminal runs `rounds` times, interleaved; the median is reported.
//
// Usage: EndToEndCatBench [rounds] [program...]   (needs a display — DISPLAY=:N under Xvfb — and xterm, putty,
// putty-tools, stterm, alacritty; OVRIN_CAT_PEERS=st,alacritty,... runs only the peers named, of xterm, plink,
// putty, st, alacritty, floor). Each program given is another build of Ovrin, run in the same rounds for before/after figures;
// by default the build's own.

#include "bench/terminal/CatFixture.h"
#include "connections/ConnectionDb.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SshdServer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace ovrin;
namespace fs = std::filesystem;

namespace {

double realtimeNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::optional<double> readStart(const fs::path& file) {
    std::istringstream in(test::readFile(file));
    double t = 0;
    if (in >> t) return t;
    return std::nullopt;
}

// "[2026-12-13 18:10:00.123] ..." written in UTC -> seconds since the epoch.
std::optional<double> logLineTime(const std::string& line) {
    std::tm tm{};
    int ms = 0;
    if (std::sscanf(line.c_str(), "[%d-%d-%d %d:%d:%d.%d]", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &ms) != 7)
        return std::nullopt;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<double>(timegm(&tm)) + ms / 1000.0;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Bench {
    explicit Bench(test::SshdServer& s) : server(s) {}

    test::SshdServer& server;
    fs::path work, file, ppk;
    std::string hostKeyFingerprint;
    int rows = 0, cols = 0;
    int runNumber = 0;

    fs::path startFile() const { return work / ("T0-" + std::to_string(runNumber)); }
    std::string remoteCommand() const {
        return "date +%s.%N > " + startFile().string() + "; cat " + file.string();
    }
    std::string geometry() const { return std::to_string(cols) + "x" + std::to_string(rows); }
    std::vector<std::string> sshArgs() const {
        return {"ssh", "-q", "-i", server.userKey().string(), "-p", std::to_string(server.port()),
                "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                server.user() + "@" + server.host()};
    }
    std::vector<std::string> plinkArgs() const {
        return {"plink", "-ssh", "-batch", "-P", std::to_string(server.port()), "-i", ppk.string(),
                "-hostkey", hostKeyFingerprint, server.user() + "@" + server.host()};
    }

    // A terminal program that exits when the remote command ends; the time from cat's start to its exit.
    std::optional<double> timeExit(std::vector<std::string> argv) {
        std::string out;
        const int status = test::runCommand(argv, &out);
        const double end = realtimeNow();
        const auto start = readStart(startFile());
        if (status != 0 || !start) {
            std::fprintf(stderr, "%s failed (status %d): %s\n", argv[0].c_str(), status, out.c_str());
            return std::nullopt;
        }
        return end - *start;
    }

    std::optional<double> floorRun() {
        ++runNumber;
        std::string cmd;
        for (const auto& a : sshArgs()) cmd += "'" + a + "' ";
        return timeExit({"sh", "-c", cmd + "'" + remoteCommand() + "' < /dev/null > /dev/null"});
    }

    std::optional<double> xtermRun(std::vector<std::string> client) {
        ++runNumber;
        std::vector<std::string> argv = {"xterm", "-geometry", geometry(), "-fa", "JetBrains Mono:pixelsize=14",
                                         "-e"};
        argv.insert(argv.end(), client.begin(), client.end());
        argv.insert(argv.end() - 1, "-t");  // a remote pty, as the terminals ask for
        argv.push_back(remoteCommand());
        return timeExit(argv);
    }

    // st and alacritty: the same client, grid and font as xterm.
    std::optional<double> stRun() {
        ++runNumber;
        std::vector<std::string> argv = {"st", "-g", geometry(), "-f", "JetBrains Mono:pixelsize=14", "-e"};
        std::vector<std::string> client = sshArgs();
        argv.insert(argv.end(), client.begin(), client.end());
        argv.insert(argv.end() - 1, "-t");
        argv.push_back(remoteCommand());
        return timeExit(argv);
    }

    std::optional<double> alacrittyRun() {
        ++runNumber;
        std::vector<std::string> argv = {"alacritty", "-o", "window.dimensions.columns=" + std::to_string(cols),
                                         "-o", "window.dimensions.lines=" + std::to_string(rows),
                                         "-o", "font.normal.family=JetBrains Mono", "-o", "font.size=10.5", "-e"};
        std::vector<std::string> client = sshArgs();
        argv.insert(argv.end(), client.begin(), client.end());
        argv.insert(argv.end() - 1, "-t");
        argv.push_back(remoteCommand());
        return timeExit(argv);
    }

    std::optional<double> puttyRun() {
        ++runNumber;
        const fs::path commandFile = work / "putty-command";
        test::writeFile(commandFile, remoteCommand() + "\n");
        return timeExit({"putty", "-ssh", "-P", std::to_string(server.port()), "-i", ppk.string(), "-hostkey",
                         hostKeyFingerprint, "-t", "-m", commandFile.string(), "-geometry", geometry(), "-fn",
                         "client:JetBrains Mono 10.5", server.user() + "@" + server.host()});
    }

    // The real program: a fresh configuration with one profile, opened by double-clicking its row, the command
    // typed into the terminal. Also learns the terminal's grid size, which the other terminals then use.
    std::optional<double> ovrinRun(const fs::path& program) {
        ++runNumber;
        const fs::path config = work / ("ovrin-" + std::to_string(runNumber));
        const fs::path home = work / "home";
        fs::create_directories(config);
        fs::create_directories(home / ".ssh");
        {
            ConnectionProfile p = ovrin::test::keyProfile(server, "bench");
            ConnectionDb db((config / "connections.db").string());
            db.createProfile(p);
        }
        const fs::path sizeFile = work / "grid-size";
        test::writeFile(work / "script.txt",
                        "wait 5\nmove 120 196\nclick 120 196\nclick 120 196\nwaitms 6000\nclick 800 300\n"
                        "text stty size > " + sizeFile.string() + "; " + remoteCommand() + "; exit\n"
                        "key enter\nwaitms 600000\nquit\n");
        test::ScopedEnv e1("OVRIN_CONFIG_DIR", config.string());
        test::ScopedEnv e2("OVRIN_UITEST", (work / "script.txt").string());
        test::ScopedEnv e3("HOME", home.string());
        test::ScopedEnv e4("TZ", "UTC");
        test::Subprocess p({program.string()}, true);
        std::string line;
        std::optional<double> end;
        while (!end && p.readLine(line, 600000))
            if (line.find("SSH: Channel EOF on pane") != std::string::npos) end = logLineTime(line);
        p.stop();
        const auto start = readStart(startFile());
        std::istringstream size(test::readFile(sizeFile));
        size >> rows >> cols;
        if (!end || !start) {
            std::fprintf(stderr, "ovrin run failed; see %s\n", (config / "logs" / "ovrin.log").c_str());
            return std::nullopt;
        }
        return *end - *start;
    }
};

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "needs a display (DISPLAY=:N under Xvfb)\n");
        return 1;
    }
    auto server = catbench::startServer();
    if (!server) return 1;
    test::TempDir dir("ovrin-e2e-cat");
    Bench b(*server);
    b.work = dir.path();
    b.ppk = dir.path() / "id.ppk";
    std::vector<fs::path> programs;
    for (int i = 2; i < argc; ++i) programs.emplace_back(argv[i]);
    if (programs.empty()) programs.push_back(fs::path(OVRIN_BENCH_BINARY_DIR) / "ovrin");
    auto ovrinName = [&](size_t i) { return i == 0 ? std::string("Ovrin") : "Ovrin (" + programs[i].string() + ")"; };
    struct Stream {
        const char* name;
        fs::path file;
    };
    const std::vector<Stream> streams = {{"colour escapes", server->dir() / "big.txt"},
                                         {"mixed text", server->dir() / "mix.txt"}};
    if (!catbench::writeColouredText(streams[0].file) || !catbench::writeMixedText(streams[1].file)) return 1;
    std::string out;
    if (test::runCommand({"puttygen", server->userKey().string(), "-O", "private", "-o", b.ppk.string()}, &out) != 0) {
        std::fprintf(stderr, "puttygen: %s\n", out.c_str());
        return 1;
    }
    out.clear();
    test::runCommand({"ssh-keygen", "-l", "-E", "sha256", "-f", server->hostPublicKey().string()}, &out);
    std::istringstream fp(out);
    std::string bits;
    fp >> bits >> b.hostKeyFingerprint;

    // Times per stream and terminal.
    std::map<std::string, std::map<std::string, std::vector<double>>> times;
    for (int round = 0; round < rounds; ++round) {
        for (const auto& stream : streams) {
            b.file = stream.file;
            auto& t = times[stream.name];
            auto add = [&](const std::string& name, std::optional<double> seconds) {
                if (seconds) t[name].push_back(*seconds);
            };
            // Runs a peer unless OVRIN_CAT_PEERS leaves it out.
            const char* only = std::getenv("OVRIN_CAT_PEERS");
            auto peer = [&](const char* key, const char* name, const std::function<std::optional<double>()>& run) {
                if (!only || ("," + std::string(only) + ",").find("," + std::string(key) + ",") != std::string::npos)
                    add(name, run());
            };
            for (size_t i = 0; i < programs.size(); ++i) add(ovrinName(i), b.ovrinRun(programs[i]));
            if (b.rows <= 0 || b.cols <= 0) {
                std::fprintf(stderr, "Ovrin did not report its terminal size\n");
                return 1;
            }
            peer("xterm", "xterm + ssh", [&] { return b.xtermRun(b.sshArgs()); });
            peer("plink", "xterm + plink", [&] { return b.xtermRun(b.plinkArgs()); });
            peer("putty", "PuTTY", [&] { return b.puttyRun(); });
            peer("st", "st + ssh", [&] { return b.stRun(); });
            peer("alacritty", "alacritty + ssh", [&] { return b.alacrittyRun(); });
            peer("floor", "ssh to /dev/null", [&] { return b.floorRun(); });
        }
    }

    const double mb = catbench::megabytes();
    std::vector<std::string> names;
    for (size_t i = 0; i < programs.size(); ++i) names.push_back(ovrinName(i));
    for (const char* name : {"xterm + ssh", "xterm + plink", "PuTTY", "st + ssh", "alacritty + ssh", "ssh to /dev/null"})
        names.emplace_back(name);
    for (const auto& stream : streams) {
        auto& t = times[stream.name];
        const double ours = median(t["Ovrin"]);
        std::printf("cat of %.0f MB of %s over SSH, %dx%d cells, median of %d:\n", mb, stream.name, b.cols, b.rows,
                    rounds);
        for (const auto& name : names) {
            const auto& v = t[name];
            if (v.empty()) {
                std::printf("  %-17s not run or failed\n", name.c_str());
                continue;
            }
            const double seconds = median(v);
            std::printf("  %-17s %6.2f s  %5.1f MB/s  Ovrin / this: %.2f\n", name.c_str(), seconds, mb / seconds,
                        ours / seconds);
        }
    }
    return 0;
}
