#include "import/ui/PuttyImportDialog.h"

#include "import/PuttySessions.h"
#include "tests/connections/ConnectionDbTest.h"
#include "tests/connections/SqliteFixture.h"
#include "tests/import/PuttyTestFiles.h"
#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ovrin {
namespace {

const std::string kSsh = "Protocol=ssh\n";

// A fresh PuTTY key made by puttygen, encrypted when a passphrase is given.
std::filesystem::path puttygenKey(const std::filesystem::path& dir, const std::string& name,
                                  const std::string& passphrase = "") {
    std::filesystem::path passFile = dir / (name + ".pass");
    std::ofstream(passFile) << passphrase;
    std::filesystem::path key = dir / (name + ".ppk");
    std::string out;
    int rc = test::runCommand({"/bin/sh", "-c",
                               "puttygen -q -t ed25519 -C test -o '" + key.string() + "' --new-passphrase '" +
                                   passFile.string() + "'"},
                              &out);
    EXPECT_EQ(rc, 0) << out;
    return key;
}

class PuttyImportDialogTest : public test::ConnectionDbTest {
protected:
    std::filesystem::path sessions() const { return dir_ / "sessions"; }
    void session(const std::string& stored, const std::string& lines) {
        test::writePuttySession(sessions(), stored, kSsh + lines);
    }
    void openDialog() { dialog.openFrom(sessions().string()); }
    const ImportRow& row(std::size_t i) { return dialog.dialog().rows.at(i); }

    PuttyImportDialog dialog{db()};
};

TEST_F(PuttyImportDialogTest, ConvertMakesTheRowConvertedAndTheProfileUsesTheOpenSshKey) {
    std::filesystem::path plain = puttygenKey(dir_.path(), "plain");
    std::filesystem::path locked = puttygenKey(dir_.path(), "locked", "secret words");
    session("A", "HostName=a.example\nPublicKeyFile=" + plain.string() + "\nAgentFwd=1\n");
    session("B", "HostName=b.example\nPublicKeyFile=" + locked.string() + "\n");
    openDialog();
    ASSERT_EQ(dialog.dialog().rows.size(), 2u);
    EXPECT_TRUE(dialog.dialog().open);
    EXPECT_EQ(dialog.dialog().heading, "Import PuTTY Sessions");
    for (std::size_t i : {0u, 1u}) {
        EXPECT_EQ(row(i).actionLabel, "Convert");
        EXPECT_EQ(row(i).detail, "Convert PPK key to OpenSSH format");
        EXPECT_TRUE(row(i).selected);
    }

    dialog.dialog().rows[0].selected = false;  // the user's choice survives the conversion
    dialog.dialog().dirty = false;
    row(0).onAction();
    EXPECT_EQ(row(0).status, "Converted");
    EXPECT_TRUE(row(0).actionLabel.empty());
    EXPECT_FALSE(row(0).selected);
    EXPECT_TRUE(dialog.dialog().dirty);
    const auto& converted = dialog.entries()[0];
    EXPECT_TRUE(converted.converted);
    EXPECT_TRUE(converted.warnings.empty());
    EXPECT_EQ(converted.convertedKeyPath, (dir_ / "plain").string());
    EXPECT_EQ(row(0).cells.at(4), converted.convertedKeyPath);
    EXPECT_NE(test::readFile(converted.convertedKeyPath).find("BEGIN OPENSSH PRIVATE KEY"), std::string::npos);

    // An encrypted key is not converted; the row is remembered for a passphrase.
    row(1).onAction();
    EXPECT_EQ(row(1).actionLabel, "Convert");
    EXPECT_TRUE(dialog.pendingPassphrase());
    EXPECT_EQ(dialog.pendingRow(), 1);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "locked"));

    int reported = -1;
    dialog.onImported = [&reported](int n) { reported = n; };
    dialog.dialog().rows[0].selected = true;
    dialog.dialog().runImport();
    EXPECT_FALSE(dialog.dialog().open);
    EXPECT_EQ(reported, 2);
    std::vector<ConnectionProfile> saved = db().allProfiles();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].name, "A");
    EXPECT_EQ(saved[0].authMethod, "key");
    EXPECT_EQ(saved[0].keyPath, converted.convertedKeyPath);
    EXPECT_EQ(saved[0].notes, "AgentForward: yes");
    EXPECT_EQ(saved[1].keyPath, locked.string());
    EXPECT_EQ(saved[1].notes, "Warning: PPK format detected; convert to OpenSSH with PuTTYgen");
}

TEST_F(PuttyImportDialogTest, RowsMatchingSavedProfilesAreDuplicates) {
    auto saved = [this](const std::string& name, const std::string& host, int port, const std::string& user) {
        ConnectionProfile p;
        p.name = name;
        p.hostname = host;
        p.port = port;
        p.username = user;
        db().createProfile(p);
    };
    saved("db one", "db1", 22, "alice");
    saved("db one again", "db1", 22, "carol");
    std::filesystem::path key = dir_ / "k.ppk";
    std::ofstream(key) << "PuTTY-User-Key-File-3: ssh-ed25519\n";
    session("1%20any%20user", "HostName=db1\n");
    session("2%20alice", "HostName=db1\nUserName=alice\n");
    session("3%20bob", "HostName=db1\nUserName=bob\n");
    session("4%20other%20port", "HostName=db1\nPortNumber=2222\n");
    session("5%20dup%20with%20key", "HostName=alice@db1\nPublicKeyFile=" + key.string() + "\n");
    session("6%20plain", "HostName=web1\n");
    openDialog();
    ASSERT_EQ(dialog.dialog().rows.size(), 6u);

    struct Expect {
        const char* status;
        const char* detail;
    };
    const Expect expected[] = {{"Duplicate", "Matches existing: db one"},
                               {"Duplicate", "Matches existing: db one"},
                               {"Ready", ""},
                               {"Ready", ""},
                               {"Duplicate", "Matches existing: db one"},
                               {"Ready", ""}};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(row(i).status, expected[i].status) << i;
        EXPECT_EQ(row(i).detail, expected[i].detail) << i;
        EXPECT_EQ(row(i).duplicate, std::string(expected[i].status) == "Duplicate") << i;
        EXPECT_TRUE(row(i).actionLabel.empty()) << i;
        EXPECT_TRUE(row(i).selected) << i;
    }
    EXPECT_EQ(row(3).cells, (std::vector<std::string>{"4 other port", "db1", "", "2222", ""}));
}

TEST_F(PuttyImportDialogTest, ACommitTheDatabaseRefusesWritesNothingAndStaysOpen) {
    session("first", "HostName=one\n");
    session("second", "HostName=two\n");
    session("third", "HostName=three\n");
    ConnectionGroup group;
    group.name = "ops";
    int groupId = db().createGroup(group);
    openDialog();
    test::execSql(path(), "CREATE TRIGGER refuse BEFORE INSERT ON connection_profiles"
                          " WHEN NEW.name = 'second' BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    bool reported = false;
    dialog.onImported = [&reported](int) { reported = true; };
    dialog.dialog().selectedGroup = 1;
    dialog.dialog().runImport();
    EXPECT_TRUE(dialog.dialog().open);
    EXPECT_FALSE(reported);
    EXPECT_NE(dialog.dialog().commitError.find("disk is full"), std::string::npos) << dialog.dialog().commitError;
    EXPECT_TRUE(db().allProfiles().empty());

    test::execSql(path(), "DROP TRIGGER refuse");
    dialog.dialog().runImport();
    EXPECT_FALSE(dialog.dialog().open);
    EXPECT_TRUE(reported);
    std::vector<ConnectionProfile> saved = db().allProfiles();
    ASSERT_EQ(saved.size(), 3u);
    for (const ConnectionProfile& p : saved) {
        EXPECT_EQ(p.groupId, groupId);
        EXPECT_EQ(p.authMethod, "agent");
    }
}

} // namespace
} // namespace ovrin
