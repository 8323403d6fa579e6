// The plug-in catalogue in the running program: "plugins.check_for_updates" probes the source of each plug-in
// installed from a URL (here a loopback HTTPS server) and reports a newer version, while the launch probe stays off
// as the tests' settings ask.
#include "tests/support/HttpServer.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

std::string manifest(const std::string& version) {
    return "plugin = { id = \"upd\", name = \"Upd\", version = \"" + version +
           "\", data_type = \"snapshot\", api_version = \"1\" }\nfunction collect(ssh) return '' end\n";
}

TEST(CatalogueProgramGlTest, CheckForUpdatesProbesTheTrackedPluginsOnDemand) {
    if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
    std::string error;
    const auto server = test::HttpServer::start(test::HttpServer::Tls::On, error);
    ASSERT_TRUE(server) << error;
    test::TempDir dir{"ovrin-catalogue"};
    fs::create_directories(dir.path() / "tmp");
    test::ScopedEnv ca("OVRIN_UITEST_CA_BUNDLE", server->caBundle().string());
    test::ScopedEnv tmp("TMPDIR", (dir.path() / "tmp").string());
    test::ProgramUnderTest program{dir.path(), dir.path() / "home"};

    // Version 1.1.0 upstream; 1.0.0 installed from there.
    const fs::path zip = server->root() / "upd.zip";
    ASSERT_EQ(test::runCommand({"python3", "-c",
                                "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z: "
                                "z.writestr('upd/plugin.lua', sys.argv[2])",
                                zip.string(), manifest("1.1.0")}),
              0);
    const fs::path folder = program.config() / "plugins" / "upd";
    fs::create_directories(folder);
    test::writeFile(folder / "plugin.lua", manifest("1.0.0"));
    test::writeFile(folder / "source.json",
                    "{\"source_url\": \"" + server->baseUrl() + "/files/upd.zip\", \"sha256\": \"\"}");

    std::string out;
    ASSERT_EQ(program.run("wait 3\ncmd plugins.check_for_updates\n"
                          "waituntil 60000 log PluginUpdateChecker: probe complete\nquit\n",
                          &out),
              0)
        << out << program.log();
    const std::string log = program.log();
    EXPECT_NE(log.find("PluginUpdateChecker: disabled by settings"), std::string::npos) << log;
    const size_t probing = log.find("PluginUpdateChecker: probing source URLs");
    const size_t found = log.find("PluginUpdateChecker: 'upd' update available 1.0.0 -> 1.1.0");
    const size_t complete = log.find("PluginUpdateChecker: probe complete");
    ASSERT_NE(probing, std::string::npos) << log;
    ASSERT_NE(found, std::string::npos) << log;
    ASSERT_NE(complete, std::string::npos) << log;
    EXPECT_LT(probing, found);
    EXPECT_LT(found, complete);
    EXPECT_EQ(log.find("PluginUpdateChecker: probing source URLs", probing + 1), std::string::npos)
        << "one probe, the asked one";
    // Nothing is replaced by the checker: the installed script is the one written above.
    EXPECT_EQ(test::readFile(folder / "plugin.lua"), manifest("1.0.0"));
}

} // namespace
} // namespace ovrin
