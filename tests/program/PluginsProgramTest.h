#pragma once

// The running program beside a real sshd, with plug-ins written into its configuration before it starts, and
// marker files a fixture plug-in can wait on so a test decides when a collection ends.
#include "tests/support/ProgramSshdTest.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace ovrin::test {

// Opens the first row of the connections sidebar, in the default window, below the menu strip.
inline constexpr const char* kOpenFirstProfile = "move 120 196\nclick 120 196\nclick 120 196\n";

// Milliseconds since midnight of a log line ("[2026-01-02 03:04:05.678] [info] ..."); empty when it has no stamp.
inline std::optional<int64_t> lineTimeMs(const std::string& line) {
    int hours = 0, minutes = 0, seconds = 0, millis = 0;
    if (std::sscanf(line.c_str(), "[%*d-%*d-%*d %d:%d:%d.%d]", &hours, &minutes, &seconds, &millis) != 4)
        return std::nullopt;
    return ((hours * 60 + minutes) * 60 + seconds) * 1000LL + millis;
}

// The times of the first log line holding `text` (empty when there is none), and of every such line.
inline std::optional<int64_t> loggedAtMs(const std::string& log, const std::string& text) {
    const size_t at = log.find(text);
    if (at == std::string::npos) return std::nullopt;
    const size_t start = log.rfind('\n', at);
    return lineTimeMs(log.substr(start == std::string::npos ? 0 : start + 1));
}
inline std::vector<int64_t> loggedTimesMs(const std::string& log, const std::string& text) {
    std::vector<int64_t> times;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find(text) != std::string::npos)
            if (auto ms = lineTimeMs(line)) times.push_back(*ms);
    return times;
}

// The longest step between two neighbouring values (sorted), 0 for fewer than two.
template <class T>
T longestStep(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    T longest{};
    for (size_t i = 1; i < values.size(); ++i) longest = std::max(longest, values[i] - values[i - 1]);
    return longest;
}

// A plug-in that runs every `interval` seconds and appends the time of each run (seconds since 1970) to `file` on
// the server, which is this machine: its schedule can be read afterwards.
inline std::string neighbourPlugin(const std::string& id, const std::filesystem::path& file, int interval) {
    return "plugin = { id = '" + id + "', name = 'Neighbour " + id + "', version = '1.0.0', api_version = '1',\n"
           "  default_interval = " + std::to_string(interval) + ", min_interval = 1 }\n"
           "function collect(ssh, cfg) return ssh:exec(\"date +%s.%N >> '" + file.string() + "'\") end\n"
           "function transform(text, cfg) return {} end\n";
}
inline std::vector<double> runTimes(const std::filesystem::path& file) {
    std::vector<double> times;
    std::istringstream lines(readFile(file));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) times.push_back(std::strtod(line.c_str(), nullptr));
    return times;
}

class PluginsProgramTest : public ProgramSshdTest {
protected:
    using ProgramSshdTest::ProgramSshdTest;

    void writeSettings(const nlohmann::json& values) {
        std::filesystem::create_directories(program.config());
        writeFile(program.config() / "settings.json", values.dump());
    }
    void writePlugin(const std::string& id, const std::string& source) {
        const std::filesystem::path folder = program.config() / "plugins" / id;
        std::filesystem::create_directories(folder);
        writeFile(folder / "plugin.lua", source);
    }
    std::string path(const char* name) const { return (dir.path() / name).string(); }
    // A script line that waits until the marker file exists.
    std::string waitFor(const char* name) const { return "waituntil 300000 file " + path(name) + "\n"; }
    // Lets a fixture plug-in waiting on the marker go on.
    void release(const char* name) { writeFile(dir.path() / name, ""); }
};

} // namespace ovrin::test
