// What the program puts in place at start-up, seen from outside: the commands it registers (and those it holds back
// until their subsystem exists), what the palette offers, the user's stored chords, and the settings page's own rows.
#include "connections/ConnectionDb.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

namespace ovrin {
namespace {

class AppWiringGlTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
    }
    std::string log() const { return program.log(); }
    // Runs the script to its end; fails the test unless the program exits 0.
    void run(const std::string& script) {
        std::string out;
        ASSERT_EQ(program.run(script, &out), 0) << out << log();
    }
    std::vector<std::string> lines(const std::string& file) const {
        std::istringstream in(test::readFile(dir.path() / file));
        std::vector<std::string> result;
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    }
    // "id" -> "modifiers key" of the command dump.
    std::map<std::string, std::string> commandDump(const std::string& file) const {
        std::map<std::string, std::string> result;
        for (const std::string& line : lines(file)) {
            const size_t tab = line.find('\t');
            std::string chord = line.substr(tab + 1);
            std::replace(chord.begin(), chord.end(), '\t', ' ');
            result[line.substr(0, tab)] = chord;
        }
        return result;
    }
    nlohmann::json storedSettings() const {
        return nlohmann::json::parse(test::readFile(program.config() / "settings.json"));
    }

    test::TempDir dir{"ovrin-app-wiring"};
    test::ProgramUnderTest program{dir.path(), dir.path() / "home"};
};

TEST_F(AppWiringGlTest, StartUpRegistersTheBuiltCommandsAndNoneHeldBack) {
    run("wait 3\ndump commands " + (dir.path() / "commands").string() + "\ndump palette " +
        (dir.path() / "palette").string() + "\ncmd help.check_for_updates\n"
        "waituntil 30000 shows Updates are not configured for this build.\nkey escape\ncmd view.settings\n"
        "waituntil 30000 shows Appearance\nkey escape\ncmd view.swarm\n"
        "waituntil 30000 log Swarm: no cluster is being monitored\nquit\n");
    const auto commands = commandDump("commands");
    // The application's own table, as far as its subsystems exist.
    const std::vector<std::string> table = {
        "s3.connections", "s3.connection.new", "app.command_palette", "app.quick_connect", "view.connections",
        "view.settings", "view.sftp", "view.swarm", "swarm.silence.1h", "swarm.silence.4h",
        "swarm.silence.indefinite", "swarm.silence.off", "swarm.control.toggle", "swarm.rules.edit",
        "swarm.clusters.edit", "swarm.webhooks.edit", "swarm.commands.edit", "swarm.notify.test",
        "swarm.webhook.test", "view.activity_log", "view.power_stats", "terminal.broadcast_toggle",
        "terminal.broadcast_clear_group", "terminal.font.increase", "terminal.font.decrease", "view.snippets",
        "view.keybindings", "plugins.check_for_updates", "view.plugin_manager", "help.generate_support_bundle",
        "help.check_for_updates"};
    for (const std::string& id : table) EXPECT_TRUE(commands.count(id)) << id;
    EXPECT_EQ(commands.at("app.command_palette"), "195 112");
    EXPECT_EQ(commands.at("app.quick_connect"), "195 107");
    EXPECT_EQ(commands.at("view.snippets"), "195 115");

    // The palette's empty query: each command once, every one of the table but the palette's own, and nothing
    // that is not registered.
    const std::vector<std::string> palette = lines("palette");
    const std::set<std::string> listed(palette.begin(), palette.end());
    EXPECT_EQ(listed.size(), palette.size()) << "each command once";
    for (const std::string& id : table) EXPECT_EQ(listed.count(id), id == "app.command_palette" ? 0u : 1u) << id;
    for (const std::string& id : listed) EXPECT_TRUE(commands.count(id)) << id;

    const std::string l = log();
    // With no cluster monitored, the dashboard's command runs and says so (its menu entry is dim meanwhile).
    EXPECT_EQ(l.find("gave up"), std::string::npos) << l;
}

TEST_F(AppWiringGlTest, StoredChordsOfLateCommandsApplyAndSurviveTheNextSave) {
    // Overrides for two page commands, a terminal command and a snippet's command (the snippet is stored first).
    std::filesystem::create_directories(program.config());
    const nlohmann::json bindings = {{"view.snippets", {{"key", 0x6A}, {"modifiers", 0x0303}}},
                                     {"view.keybindings", {{"key", 0x6C}, {"modifiers", 0x0303}}},
                                     {"terminal.font.increase", {{"key", 0x3D}, {"modifiers", 0x0300}}},
                                     {"snippet.run.1", {{"key", 0x75}, {"modifiers", 0x0303}}}};
    test::writeFile(program.config() / "keybindings.json", bindings.dump(2));
    {
        ConnectionDb db((program.config() / "connections.db").string());
        Snippet snippet;
        snippet.name = "uptime";
        snippet.command = "uptime";
        ASSERT_EQ(db.createSnippet(snippet), 1);
    }
    run("wait 3\ndump commands " + (dir.path() / "before").string() +
        "\ncmd view.keybindings\nwaituntil 30000 shows Keybindings\ntext Power Stats\n"
        "waituntil 30000 shows —\nclickon —\nwaituntil 30000 shows Press key…\nchord ctrl+alt+p\n"
        "waituntil 30000 shows Ctrl+Alt+P\nquit\n");
    const auto before = commandDump("before");
    EXPECT_EQ(before.at("view.snippets"), std::to_string(0x0303) + " " + std::to_string(0x6A));
    EXPECT_EQ(before.at("view.keybindings"), std::to_string(0x0303) + " " + std::to_string(0x6C));
    EXPECT_EQ(before.at("terminal.font.increase"), std::to_string(0x0300) + " " + std::to_string(0x3D));
    ASSERT_TRUE(before.count("snippet.run.1")) << "the stored snippet has its command";
    EXPECT_EQ(before.at("snippet.run.1"), std::to_string(0x0303) + " " + std::to_string(0x75));

    const nlohmann::json saved = nlohmann::json::parse(test::readFile(program.config() / "keybindings.json"));
    for (const auto& [id, chord] : bindings.items()) EXPECT_EQ(saved.at(id), chord) << id;
    EXPECT_TRUE(saved.contains("view.power_stats")) << saved.dump();
}

TEST_F(AppWiringGlTest, AppearanceRowsStoreWhatTheyShow) {
    std::filesystem::create_directories(program.config());
    test::writeFile(program.config() / "settings.json", R"({"ui.theme": "light"})");
    run("wait 3\ncmd view.settings\nwaituntil 30000 shows Appearance\nclickon Appearance\n"
        "waituntil 30000 shows Override theme accent\nclickon Override theme accent\nwait 3\n"
        "clickon Terminal\nwaituntil 30000 shows Custom cursor color\ndrawn " +
        (dir.path() / "off").string() + "\nclickon Custom cursor color\nwait 3\ndrawn " +
        (dir.path() / "on").string() + "\nquit\n");
    const nlohmann::json settings = storedSettings();
    EXPECT_EQ(settings.value("ui.accent_color", ""), "#3264C8") << settings.dump();
    EXPECT_EQ(settings.value("terminal.cursor_color_enabled", false), true) << settings.dump();
    // The colour field shows its value as text only while the custom colour is on ("#00FF00" by default).
    const auto off = lines("off"), on = lines("on");
    EXPECT_EQ(std::count(off.begin(), off.end(), "#00FF00"), 0);
    EXPECT_GE(std::count(on.begin(), on.end(), "#00FF00"), 1);
}

} // namespace
} // namespace ovrin
