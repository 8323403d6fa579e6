#pragma once

// The running program beside a real sshd, with plug-ins written into its configuration before it starts, and
// marker files a fixture plug-in can wait on so a test decides when a collection ends.
#include "tests/support/ProgramSshdTest.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace ovrin::test {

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
