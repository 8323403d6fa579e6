// The plug-in manager in the running program: File > Plugin Manager… and the palette open it; a plug-in installed
// from an address shows its newer version once "plugins.check_for_updates" has probed, with the badge in the list,
// and the confirmed update installs it; the screen shows the manager's status colours.
#include "plugins/runtime/SourceRecord.h"

#include "tests/plugins/catalogue/ZipFixture.h"
#include "tests/support/HttpServer.h"
#include "tests/support/HttpServerSuite.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The colours of a screenshot of the whole screen taken with ImageMagick's `import`, as 0xRRGGBB values.
std::set<uint32_t> screenshotColours(const fs::path& file) {
    std::set<uint32_t> colours;
    std::string out;
    if (test::runCommand({"import", "-window", "root", "-depth", "8", file.string()}, &out) != 0) return colours;
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maxValue = 0;
    in >> magic >> width >> height >> maxValue;
    in.get();
    if (magic != "P6" || maxValue != 255) return colours;
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3);
    in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    for (size_t i = 0; i + 2 < pixels.size(); i += 3)
        colours.insert(static_cast<uint32_t>(pixels[i]) << 16 | static_cast<uint32_t>(pixels[i + 1]) << 8 | pixels[i + 2]);
    return colours;
}

// Whether a colour within 3 of `rgb` in every channel is among them: the renderer's blending may round a channel.
bool holdsColour(const std::set<uint32_t>& colours, uint32_t rgb) {
    for (const uint32_t c : colours) {
        bool near = true;
        for (int shift : {16, 8, 0})
            near = near && std::abs(static_cast<int>((c >> shift) & 0xFF) - static_cast<int>((rgb >> shift) & 0xFF)) <= 3;
        if (near) return true;
    }
    return false;
}

class PluginManagerProgramGlTest : public test::WithTlsServer<::testing::Test> {
protected:
    void writePlugin(const std::string& id, const std::string& source) {
        const fs::path folder = program.config() / "plugins" / id;
        fs::create_directories(folder);
        test::writeFile(folder / "plugin.lua", source);
    }
    std::string path(const char* name) const { return (dir.path() / name).string(); }

    test::TempDir dir{"ovrin-plugin-manager-program"};
    test::ScopedEnv ca{"OVRIN_UITEST_CA_BUNDLE", server_ ? server_->caBundle().string() : ""};
    test::ProgramUnderTest program{dir.path(), dir.path() / "home"};
};


TEST_F(PluginManagerProgramGlTest, TheMenuAndThePaletteOpenItAndAnUpdateIsOfferedAndInstalled) {
    test::OwnDisplay own;
    ASSERT_NO_FATAL_FAILURE(test::startOwnDisplay(own));
    if (IsSkipped()) return;

    // "alpha" 1.0.0 installed from an address that now serves 1.1.0, and a folder that does not load.
    test::writeZip(server_->root() / "alpha.zip",
                   {{"entries", {{{"name", "alpha/plugin.lua"}, {"text", test::pluginScript("alpha", "1.1.0")}}}}});
    const std::string url = server_->baseUrl() + "/files/alpha.zip";
    writePlugin("alpha", test::pluginScript("alpha", "1.0.0"));
    std::string error;
    ASSERT_TRUE(writeSourceJson((program.config() / "plugins" / "alpha").string(), url, "", "1.0.0", error)) << error;
    writePlugin("broken", "plugin = {");
    fs::create_directories(program.config());
    test::writeFile(program.config() / "settings.json",
                    json{{"plugins.marketplace.index_url", server_->baseUrl() + "/files/index.json"}}.dump());

    program.start("wait 3\ncmd plugins.check_for_updates\nwaituntil 120000 log probe complete\n"
                  "clickon File\nwaituntil 30000 shows Plugin Manager…\nclickon Plugin Manager…\n"
                  "waituntil 30000 drawn Updates Available (1)\nwaitms 1500\n"
                  "drawn " + path("shown") + "\nwaituntil 600000 file " + path("shot-taken") + "\n"
                  // The failure list closes the page: scrolled into view.
                  "wheel 760 500 -10\nwheel 760 500 -10\nwheel 760 500 -10\nwaituntil 30000 drawn plugin(s) failed to load\n"
                  "waitms 1000\ndrawn " + path("failures") + "\nwaituntil 600000 file " + path("shot2-taken") + "\n"
                  "clickon Update\nwaituntil 30000 drawn v1.0.0 → v1.1.0\nwaituntil 30000 shows Install\nclickon Install\n"
                  "waituntil 60000 log Plugin 'alpha' installed from URL\nkey escape\nwait 10\n"
                  "cmd app.command_palette\nwaituntil 30000 shows Plugin Manager\ntext Plugin Manager\nkey enter\n"
                  "waituntil 30000 shows Enable Plugin System\ndrawn " + path("again") + "\nquit\n");
    ASSERT_TRUE(test::waitUntil([&] { return fs::exists(path("shown")); }, std::chrono::seconds(240))) << program.log();
    // The list's green dots (enabled, no pane runs them), the update badge, the red line of the folder that failed.
    const std::set<uint32_t> colours = screenshotColours(dir.path() / "manager.ppm");
    ASSERT_FALSE(colours.empty()) << "no screenshot";
    test::writeFile(path("shot-taken"), "");
    EXPECT_TRUE(holdsColour(colours, 0x50C850)) << "green status dot";
    EXPECT_TRUE(holdsColour(colours, 0xDCB428)) << "amber update badge";
    ASSERT_TRUE(test::waitUntil([&] { return fs::exists(path("failures")); }, std::chrono::seconds(120)))
        << program.log();
    const std::set<uint32_t> scrolled = screenshotColours(dir.path() / "failures.ppm");
    test::writeFile(path("shot2-taken"), "");
    EXPECT_TRUE(holdsColour(scrolled, 0xDC3C3C)) << "red failure text";

    ASSERT_EQ(program.waitForExit(240000), 0) << program.log();
    const json record = json::parse(test::readFile(program.config() / "plugins" / "alpha" / "source.json"));
    EXPECT_EQ(record.value("plugin_version", ""), "1.1.0") << program.log();
    EXPECT_TRUE(fs::exists(path("again"))) << "the palette opened the manager again";
    const std::string log = program.log();
    EXPECT_NE(log.find("'alpha' update available 1.0.0 -> 1.1.0"), std::string::npos) << log;
}

} // namespace
} // namespace ovrin
