// The connection importers in the running program: opened from the connections pane's Import menu, committed
// through their review dialog, with the pane showing the result, and a commit the database refuses reported in the
// dialog while the program runs on and nothing is written.
#include "tests/connections/SqliteFixture.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace ovrin {
namespace {

using test::execSql;
using test::queryOne;

// Each test fills a throwaway home with the files an importer reads, runs the program on a script
// of newline-separated steps ending in quit, and then judges it by the exit code, the log and the
// rows in connections.db. The database stays in place between runs of one test, so a later run
// sees what an earlier one left.
class ImportProgramGlTest : public ::testing::Test {
protected:
    // A skip here returns before the folders are made, and GoogleTest then leaves the test body
    // out as well. The folders must exist before write() is used, since opening an output stream
    // creates no directories.
    void SetUp() override {
        if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
        std::filesystem::create_directories(home() / ".config/pellix");
        std::filesystem::create_directories(home() / ".ssh");
    }
    std::filesystem::path home() const { return dir.path() / "home"; }
    // The fixture never creates this file: a test has to run the program once before it can query
    // or alter it.
    std::filesystem::path database() const { return program.config() / "connections.db"; }
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the program starts. Existing content is replaced.
    void write(const std::filesystem::path& file, const std::string& text) { std::ofstream(file) << text; }
    // Only builds script text; nothing happens until it is passed to run(). The entry must be
    // spelled as the menu shows it, ellipsis included, because the same text is waited for and
    // then clicked. The closing newline lets callers append their next step directly.
    static std::string openFromImportMenu(const std::string& entry) {
        return "wait 2\nclickon Import\nwaituntil 20000 shows " + entry + "\nclickon " + entry + "\n";
    }

    // Must stay declared before program, whose initializer uses both dir.path() and home().
    // Members are destroyed in reverse, so the folder also outlives program.
    test::TempDir dir{"ovrin-import"};
    test::ProgramUnderTest program{dir.path(), home()};
};

TEST_F(ImportProgramGlTest, PellixConnectionsCommitAndThoseWithoutKeysAreListed) {
    // Three kinds of endpoint, none with keys: an AWS host that holds the region, a host whose
    // first label is the region, and a local one that names none and is expected to get us-east-1.
    write(home() / ".config/pellix/connections.json", R"({"connections": [
        {"name": "Backups", "endpoint_url": "https://s3.us-west-2.amazonaws.com"},
        {"name": "Media", "endpoint_url": "https://nyc3.digitaloceanspaces.com/"},
        {"name": "Lab", "endpoint_url": "http://localhost:9000"}]})");
    std::string script = openFromImportMenu("pellix Connections");
    script += "waituntil 20000 shows Import pellix Connections\n";
    // The script ticks nothing itself, so the 3 in the button's label also checks that every entry
    // starts out selected.
    script += "clickon Import 3 Selected\n";
    script += "waituntil 20000 shows Imported without keys\n";
    // All three names are waited for before drawn.txt is written, and OK is clicked only
    // afterwards, so the file records the result dialog while it is still open.
    script += "waituntil 20000 drawn Backups\nwaituntil 20000 drawn Media\nwaituntil 20000 drawn Lab\n";
    script += "drawn " + (dir.path() / "drawn.txt").string() + "\nclickon OK\nwaituntil 20000 nolayer\nwait 1\nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out;
    const std::string log = program.log();
    EXPECT_NE(log.find("Imported 3 pellix connection(s), 3 without keys"), std::string::npos) << log;
    // A zero exit code is not taken as proof that each wait and click found its text, so the log
    // is searched too.
    EXPECT_EQ(log.find("gave up"), std::string::npos) << log;
    EXPECT_EQ(log.find("nothing shows that text"), std::string::npos) << log;
    // The result dialog names each connection that came without keys.
    std::ifstream drawnFile(dir.path() / "drawn.txt");
    const std::string drawn((std::istreambuf_iterator<char>(drawnFile)), std::istreambuf_iterator<char>());
    EXPECT_NE(drawn.find("Imported without keys"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("These connections were imported"), std::string::npos) << drawn;
    // The inner ORDER BY fixes the order of the joined names, so one string checks names, regions,
    // row count and insertion order together.
    EXPECT_EQ(queryOne(database(), "SELECT group_concat(name || '=' || region, ' ') FROM"
                                         " (SELECT * FROM s3_connections ORDER BY id)"),
              "Backups=us-west-2 Media=nyc3 Lab=us-east-1");
}

TEST_F(ImportProgramGlTest, ARefusedSshConfigCommitWritesNothingAndTheProgramRunsOn) {
    // The order matters: web comes before db, so one row has already been accepted when the
    // trigger refuses the next.
    write(home() / ".ssh/config", "Host web\n  HostName 10.0.0.5\n  User deploy\nHost db\n  HostName 10.0.0.6\n"
                                  "Host cache\n  HostName 10.0.0.7\n");
    // A first run makes connections.db; the database then refuses the second row of any import.
    std::string out;
    ASSERT_EQ(program.run("wait 2\nquit\n", &out), 0) << out;
    // In SQLite, ABORT undoes only the failing statement and leaves the transaction open. The row
    // for web therefore goes away only if the importer rolls back. The trigger is stored in the
    // database file, so it still applies in the next run.
    execSql(database(), "CREATE TRIGGER refuse BEFORE INSERT ON connection_profiles WHEN NEW.name = 'db'"
                              " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");

    std::string script = openFromImportMenu("SSH Config\u2026");
    script += "waituntil 20000 shows Import 3 Selected\nclickon Import 3 Selected\n";
    script += "waituntil 20000 shows The import failed and nothing was saved: Failed to create profile: refused by the "
              "test\n";
    // The program is still there: the dialog closes and the pane answers.
    script += "clickon Cancel\nwaituntil 20000 nolayer\nclickon Import\nwaituntil 20000 shows SSH Config\u2026\n";
    script += "key esc\nwait 1\nquit\n";
    ASSERT_EQ(program.run(script, &out), 0) << out;
    const std::string log = program.log();
    EXPECT_NE(log.find("Import failed: Failed to create profile: refused by the test"), std::string::npos) << log;
    EXPECT_EQ(log.find("gave up"), std::string::npos) << log;
    EXPECT_EQ(log.find("nothing shows that text"), std::string::npos) << log;
    // Zero, not one: web was inserted before db was refused and must be gone too.
    EXPECT_EQ(queryOne(database(), "SELECT count(*) FROM connection_profiles"), "0");

    // Without the trigger the same import lands whole.
    execSql(database(), "DROP TRIGGER refuse");
    // Assigned, not appended: this run starts from a fresh script, with the same SSH config on
    // disk.
    script = openFromImportMenu("SSH Config\u2026");
    script += "waituntil 20000 shows Import 3 Selected\nclickon Import 3 Selected\nwaituntil 20000 nolayer\n";
    script += "waituntil 20000 shows cache \u2014 10.0.0.7\nwait 1\nquit\n";
    ASSERT_EQ(program.run(script, &out), 0) << out;
    EXPECT_EQ(program.log().find("gave up"), std::string::npos) << program.log();
    // Sorted by name here, so the expected text does not depend on insertion order.
    EXPECT_EQ(queryOne(database(), "SELECT group_concat(name, ' ') FROM"
                                         " (SELECT name FROM connection_profiles ORDER BY name)"),
              "cache db web");
}

TEST_F(ImportProgramGlTest, EveryImporterOpensFromItsEntryAndCommits) {
    write(home() / ".ssh/config", "Host web\n  HostName 10.0.0.5\n  User deploy\nHost db\n  HostName 10.0.0.6\n"
                                  "Host cache\n  HostName 10.0.0.7\n");
    std::filesystem::create_directories(home() / ".putty/sessions");
    // The session's name is its percent-encoded file name: My%20Server has to appear as My Server.
    // Default%20Settings has no HostName and must not be counted, hence the later Import 1
    // Selected.
    write(home() / ".putty/sessions/My%20Server", "Protocol=ssh\nHostName=putty.example\nUserName=admin\nPortNumber=2200\n");
    write(home() / ".putty/sessions/Default%20Settings", "Protocol=ssh\n");
    // MobaXterm writes its file in a Windows code page: the folder arrives as UTF-8.
    const std::filesystem::path ini = dir.path() / "MobaXterm.ini";
    // The single byte FC is the u-umlaut of the Windows code page; the script later waits for the
    // same letter as U+00FC. The escape ends at the r, which is not a hex digit.
    write(ini, "[Bookmarks]\nSubRep=B\xFCro\nImgNum=41\nmoba1=#109#0%moba.example%22%ops%#MobaFont#0#\n");
    write(home() / ".config/pellix/connections.json",
          R"({"connections": [{"name": "Store", "endpoint_url": "https://s3.us-west-2.amazonaws.com"}]})");
    test::ScopedEnv picks("OVRIN_UITEST_PICK_FILES", ini.string());
    // Unset so that folders configured on the machine cannot replace those in the test's home.
    test::ScopedEnv noPuttyFolder("PUTTYSESSIONS", std::nullopt);
    test::ScopedEnv noPuttyDir("PUTTYDIR", std::nullopt);
    test::ScopedEnv noXdg("XDG_CONFIG_HOME", std::nullopt);

    // All four imports share one program run. Each waits for nolayer before the next begins, so no
    // click lands on a dialog that is still closing.
    std::string script = "wait 2\ncmd connections.importSshConfig\nwaituntil 20000 shows Import 3 Selected\n";
    script += "clickon Import 3 Selected\nwaituntil 20000 nolayer\nwaituntil 20000 shows cache \u2014 10.0.0.7\n";
    script += openFromImportMenu("PuTTY Sessions") + "waituntil 20000 shows My Server\n";
    script += "clickon Import 1 Selected\nwaituntil 20000 nolayer\n";
    script += openFromImportMenu("MobaXterm Sessions\u2026") + "waituntil 20000 shows moba1\n";
    script += "waituntil 20000 drawn B\u00fcro\nclickon Import 1 Selected\nwaituntil 20000 nolayer\n";
    script += openFromImportMenu("pellix Connections") + "waituntil 20000 shows Import 1 Selected\n";
    script += "clickon Import 1 Selected\nwaituntil 20000 shows Imported without keys\nclickon OK\n";
    script += "waituntil 20000 nolayer\nwait 1\nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out;
    const std::string log = program.log();
    EXPECT_EQ(log.find("gave up"), std::string::npos) << log;
    EXPECT_EQ(log.find("nothing shows that text"), std::string::npos) << log;
    for (const char* line : {"Imported 3 SSH config entries", "Imported 1 PuTTY sessions", "Imported 1 MobaXterm sessions",
                             "Imported 1 pellix connection(s), 1 without keys"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // Ids follow the order of the imports: three SSH hosts, then PuTTY, then MobaXterm, five rows
    // in all. The pellix entry goes to s3_connections and is counted separately below.
    EXPECT_EQ(queryOne(database(), "SELECT group_concat(name || '@' || hostname, ' ') FROM"
                                   " (SELECT * FROM connection_profiles ORDER BY id)"),
              "web@10.0.0.5 db@10.0.0.6 cache@10.0.0.7 My Server@putty.example moba1@moba.example");
    EXPECT_EQ(queryOne(database(), "SELECT count(*) FROM s3_connections"), "1");
}

} // namespace
} // namespace ovrin
