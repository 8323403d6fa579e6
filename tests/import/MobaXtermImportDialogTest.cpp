/*
 * Tests the path from a parsed MobaXterm entry to a stored connection profile. The first half
 * checks the mapping of a single entry through a table. The second half writes an INI file, opens
 * the dialog on it, inspects the review rows, and runs the import against a real database,
 * including a key conversion and a commit the database refuses. Callbacks and triggers have to be
 * in place before runImport is called.
 */
#include "import/ui/MobaXtermImportDialog.h"

#include "tests/connections/ConnectionDbTest.h"
#include "tests/connections/SqliteFixture.h"
#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ovrin {
namespace {

// ---- entry to profile ----

struct ProfileCase {
    const char* name;
    MobaXtermImportDialog::Entry entry;
    // Expected form is user@host:port, where an empty user and a default port are left out.
    std::string jumpHost;
    // Whatever has no profile field of its own lands here, one "Label: value" per line, joined
    // without a trailing newline.
    std::string notes;
};

class MobaXtermProfileCases : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(MobaXtermProfileCases, CarriesGatewayFolderAndWarnings) {
    const ProfileCase& c = GetParam();
    ConnectionProfile p = MobaXtermImportDialog::profileFor(c.entry);
    EXPECT_EQ(p.jumpHostRaw, c.jumpHost) << c.name;
    EXPECT_EQ(p.notes, c.notes) << c.name;
    EXPECT_EQ(p.hostname, c.entry.hostname) << c.name;
    EXPECT_EQ(p.port, c.entry.port) << c.name;
}

// Starts from a minimal SSH entry and applies the change, so each table row shows only what
// matters to it.
MobaXtermImportDialog::Entry entry(std::function<void(MobaXtermImportDialog::Entry&)> change) {
    MobaXtermImportDialog::Entry e;
    e.sessionType = 0;
    e.name = "bm";
    e.hostname = "target";
    change(e);
    return e;
}

INSTANTIATE_TEST_SUITE_P(
    MobaXtermImportDialog, MobaXtermProfileCases,
    ::testing::Values(
        ProfileCase{"folder and agent forwarding", entry([](auto& e) {
                        e.folder = "Servers\\Prod";
                        e.agentForward = true;
                    }),
                    "", "Folder: Servers\\Prod\nAgentForward: yes"},
        ProfileCase{"gateway with user and port", entry([](auto& e) {
                        // All three gateway parts are set, giving ops@bastion:2222; with the host
                        // alone the result is just bastion.
                        e.gatewayHost = "bastion";
                        e.gatewayUser = "ops";
                        e.gatewayPort = 2222;
                    }),
                    "ops@bastion:2222", ""},
        ProfileCase{"gateway alone on 22", entry([](auto& e) { e.gatewayHost = "bastion"; }), "bastion", ""},
        ProfileCase{"gateway key without gateway", entry([](auto& e) { e.gatewayKey = "C:\\gw.ppk"; }), "",
                    "GatewayKey: C:\\gw.ppk"},
        ProfileCase{"multi-hop warning and a bad port", entry([](auto& e) {
                        // Each warning gets its own line in the notes, in the order of the list.
                        e.gatewayHost = "h1";
                        e.warnings = {"Multi-hop gateway detected; only first hop imported",
                                      "Invalid port value: abc"};
                    }),
                    "h1",
                    "Warning: Multi-hop gateway detected; only first hop imported\nWarning: Invalid port value: abc"}));

// ---- the dialog over a real database ----

class MobaXtermImportDialogTest : public test::ConnectionDbTest {
protected:
    std::string writeIni(const std::string& text) {
        std::filesystem::path file = dir_ / "MobaXterm.ini";
        // The temporary stream is destroyed at the end of this statement, so the file is complete
        // before its path is returned.
        std::ofstream(file, std::ios::binary) << text;
        return file.string();
    }
    // Makes a real PPK key, so puttygen must be installed where the tests run. Reading the new
    // passphrase from /dev/null leaves it empty and avoids a prompt. EXPECT is used because the
    // ASSERT macros need a function returning void.
    std::filesystem::path puttygenKey(const std::string& name) {
        std::filesystem::path key = dir_ / (name + ".ppk");
        std::string out;
        EXPECT_EQ(test::runCommand({"puttygen", "-q", "-t", "ed25519", "-o", key.string(), "--new-passphrase",
                                    "/dev/null"},
                                   &out),
                  0)
            << out;
        return key;
    }
    // Looks the row up on each call, so checks made after an action see its current state; a bad
    // index throws.
    const ImportRow& row(std::size_t i) { return dialog.dialog().rows.at(i); }

    // Member initialisers run before SetUp, so db() must already work once the base class is
    // constructed.
    MobaXtermImportDialog dialog{db()};
};

TEST_F(MobaXtermImportDialogTest, ConvertingTheMainKeyClearsBothKeyWarningsAndKeepsTheGatewayKey) {
    std::filesystem::path mainKey = puttygenKey("main");
    std::filesystem::path gatewayKey = puttygenKey("gateway");
    // The runs of % keep later fields in position: bastion is field 8, 2222 field 9, jump field
    // 10, and the two key paths are fields 14 and 15.
    std::string ini = writeIni("[Bookmarks]\nSubRep=Prod\nweb=#109#0%web1%2200%ops%%%%%bastion%2222%jump%%%%" +
                               mainKey.string() + "%" + gatewayKey.string() +
                               "#MobaFont#0#\nplain=#109#0%db1%22%%%%%%h1__PIPE__h2#MobaFont#0#\n");
    dialog.open(ini);
    ImportDialog& review = dialog.dialog();
    EXPECT_EQ(review.heading, "Import MobaXterm Sessions");
    EXPECT_EQ(review.columns, (std::vector<std::string>{"Name", "Folder", "Hostname", "User", "Port", "Key"}));
    ASSERT_EQ(review.rows.size(), 2u);
    // Rows follow the byte order of the names, so plain comes first although web is written first
    // in the file.
    EXPECT_EQ(row(0).cells, (std::vector<std::string>{"plain", "Prod", "db1", "", "22", ""}));
    EXPECT_EQ(row(0).status, "Warning");
    EXPECT_EQ(row(0).detail, "Multi-hop gateway detected; only first hop imported");
    ASSERT_EQ(row(1).actionLabel, "Convert");
    // One warning for each of the two PPK keys.
    ASSERT_EQ(dialog.entries()[1].warnings.size(), 2u);

    row(1).onAction();
    EXPECT_EQ(row(1).status, "Converted");
    // The gateway key's warning goes as well, although only the main key was converted.
    EXPECT_TRUE(dialog.entries()[1].warnings.empty());
    // The converted key is written beside the original under the name without .ppk.
    EXPECT_TRUE(std::filesystem::exists(dir_ / "main"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "gateway"));

    // Starting at -1 tells a callback that never ran from one reporting zero imports.
    int reported = -1;
    dialog.onImported = [&reported](int n) { reported = n; };
    review.runImport();
    EXPECT_FALSE(review.open);
    EXPECT_EQ(reported, 2);
    std::vector<ConnectionProfile> saved = db().allProfiles();
    ASSERT_EQ(saved.size(), 2u);
    const ConnectionProfile& web = saved[1];
    EXPECT_EQ(web.name, "web");
    EXPECT_EQ(web.port, 2200);
    EXPECT_EQ(web.authMethod, "key");
    EXPECT_EQ(web.keyPath, (dir_ / "main").string());
    EXPECT_EQ(web.jumpHostRaw, "jump@bastion:2222");
    // No Warning lines appear, since the conversion emptied the list before the import; the
    // gateway key keeps its original path.
    EXPECT_EQ(web.notes, "Folder: Prod\nGatewayKey: " + gatewayKey.string());
    // Without a key file the profile uses the agent.
    EXPECT_EQ(saved[0].authMethod, "agent");
    EXPECT_EQ(saved[0].jumpHostRaw, "h1");
}

TEST_F(MobaXtermImportDialogTest, DuplicatesAndARefusedCommit) {
    ConnectionProfile existing;
    // The name differs from the bookmark's name a, so the match can't rest on names; both point at
    // db1.
    existing.name = "db one";
    existing.hostname = "db1";
    db().createProfile(existing);
    std::string ini = writeIni("[Bookmarks]\na=#109#0%db1%22%#F#0#\nb=#109#0%db2%22%#F#0#\nc=#109#0%db3%22%#F#0#\n");
    dialog.open(ini);
    ASSERT_EQ(dialog.dialog().rows.size(), 3u);
    EXPECT_EQ(row(0).status, "Duplicate");
    EXPECT_EQ(row(0).detail, "Matches existing: db one");
    EXPECT_TRUE(row(0).duplicate);
    EXPECT_EQ(row(1).status, "Ready");

    // The trigger refuses only c. ABORT undoes just the failing statement and leaves an open
    // transaction running, so removing rows inserted earlier takes a rollback by the importing
    // code.
    test::execSql(path(), "CREATE TRIGGER refuse BEFORE INSERT ON connection_profiles"
                          " WHEN NEW.name = 'c' BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    bool reported = false;
    dialog.onImported = [&reported](int) { reported = true; };
    dialog.dialog().runImport();
    EXPECT_TRUE(dialog.dialog().open);
    EXPECT_FALSE(reported);
    EXPECT_NE(dialog.dialog().commitError.find("refused by test"), std::string::npos);
    // Only the existing profile remains: b, which the trigger allows, isn't kept either, so the
    // import is all or nothing.
    ASSERT_EQ(db().allProfiles().size(), 1u);
}

TEST_F(MobaXtermImportDialogTest, AnUnreadableFileShowsItsWarningAndNoRows) {
    dialog.open((dir_ / "missing.ini").string());
    EXPECT_TRUE(dialog.dialog().open);
    EXPECT_TRUE(dialog.dialog().rows.empty());
    ASSERT_EQ(dialog.dialog().warnings.size(), 1u);
    // rfind with position 0 is a prefix test, leaving the rest of the message open.
    EXPECT_EQ(dialog.dialog().warnings[0].rfind("Could not open MobaXterm INI file: ", 0), 0u);
}

} // namespace
} // namespace ovrin
