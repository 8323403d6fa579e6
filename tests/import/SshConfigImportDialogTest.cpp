// The SSH-config import dialog worked as a user works it: review, deselect, pick a group, import.
#include "connections/ConnectionDb.h"
#include "import/ui/SshConfigImportDialog.h"
#include "tests/connections/SqliteFixture.h"
#include "tests/import/SshConfigTestSupport.h"
#include "tests/shell/HostedViewHarness.h"
#include "tests/support/CapturedLog.h"

#include <gtest/gtest.h>

#include <memory>

namespace ovrin {
namespace {

class SshConfigImportDialogTest : public ::testing::Test {
protected:
    SshConfigImportDialogTest() {
        ui.r.width = 1400;
        ui.r.height = 1000;
    }

    std::string dbPath() const { return home.path("connections.db"); }
    void save(const std::string& name, const std::string& hostname, int port, const std::string& user) {
        ConnectionProfile p;
        p.name = name;
        p.hostname = hostname;
        p.port = port;
        p.username = user;
        db.createProfile(p);
    }
    std::vector<std::string> savedNames() {
        std::vector<std::string> names;
        for (const ConnectionProfile& p : db.allProfiles()) names.push_back(p.name);
        return names;
    }
    void openOn(const std::string& config) {
        ASSERT_TRUE(test::openAndRead(dialog, home.write({{"config", config}})));
        ui.frames(2);
    }

    test::SshConfigHome home;
    ConnectionDb db{dbPath()};
    SshConfigImportDialog dialog{db};
    test::HostedViewHarness ui{dialog.dialog()};
    std::vector<int32_t> reported;
};

TEST_F(SshConfigImportDialogTest, MarksDuplicatesAndDeselectingThemKeepsThemOut) {
    save("Saved DB", "db1", 22, "alice");
    openOn("Host nouser\n  HostName db1\n"
           "Host alice\n  HostName db1\n  User alice\n"
           "Host bob\n  HostName db1\n  User bob\n"
           "Host otherport\n  HostName db1\n  Port 2222\n"
           "Host port22\n  HostName db1\n  Port 22\n  User alice\n"
           "Host warned\n  HostName w.example\n  Port twenty\n  ProxyCommand nc %h %p\n");

    struct Expect {
        const char* status;
        const char* detail;
    };
    const Expect expected[] = {{"Duplicate", "Matches existing: Saved DB"},
                               {"Duplicate", "Matches existing: Saved DB"},
                               {"Ready", ""},
                               {"Ready", ""},
                               {"Duplicate", "Matches existing: Saved DB"},
                               {"Warning", "Invalid port value: twenty\nProxyCommand is not supported: nc %h %p"}};
    const ImportDialog& review = dialog.dialog();
    ASSERT_EQ(review.rows.size(), std::size(expected));
    for (size_t i = 0; i < review.rows.size(); ++i) {
        const ImportRow& row = review.rows[i];
        EXPECT_EQ(row.status, expected[i].status) << row.cells[0];
        EXPECT_EQ(row.detail, expected[i].detail) << row.cells[0];
        EXPECT_EQ(row.duplicate, row.status == std::string("Duplicate")) << row.cells[0];
        EXPECT_EQ(dialog.entries()[i].duplicate, row.duplicate) << row.cells[0];
        EXPECT_TRUE(row.selected) << row.cells[0];
    }
    EXPECT_EQ(review.rows[0].cells, (std::vector<std::string>{"nouser", "db1", "", "22", ""}));
    EXPECT_EQ(review.heading, "Import SSH Config");
    EXPECT_EQ(review.columns, (std::vector<std::string>{"Name", "Hostname", "User", "Port", "Jump Host"}));

    ui.click("Deselect Duplicates");
    ui.click("Import 3 Selected");
    EXPECT_FALSE(review.open);
    EXPECT_EQ(savedNames(), (std::vector<std::string>{"Saved DB", "bob", "otherport", "warned"}));
}

TEST_F(SshConfigImportDialogTest, CommitWritesProfilesIntoTheChosenGroupAndReports) {
    ConnectionGroup dev, ops;
    dev.name = "dev";
    ops.name = "ops";
    db.createGroup(dev);
    const int opsId = db.createGroup(ops);
    dialog.onImported = [this](int32_t count) { reported.push_back(count); };
    openOn("Host web\n  HostName web.example\n  User deploy\n  IdentityFile ~/.ssh/web_key\n"
           "Host cache\n  HostName 10.0.0.9\n  Port 6380\n  ForwardAgent yes\n"
           "  LocalForward 8080 localhost:80\n  LocalForward 8443 localhost:443\n");
    ASSERT_EQ(dialog.dialog().groups.size(), 2u);
    dialog.dialog().selectedGroup = 2;

    test::CapturedLog log;
    ui.click("Import 2 Selected");
    EXPECT_FALSE(dialog.dialog().open);
    EXPECT_EQ(reported, std::vector<int32_t>{2});
    EXPECT_EQ(log.count(spdlog::level::info, "Imported 2 SSH config entries"), 1);

    const std::vector<ConnectionProfile> saved = db.allProfiles();
    ASSERT_EQ(saved.size(), 2u);
    for (const ConnectionProfile& p : saved) EXPECT_EQ(p.groupId, std::optional<int>(opsId)) << p.name;
    const ConnectionProfile& web = saved[0].name == "web" ? saved[0] : saved[1];
    const ConnectionProfile& cache = saved[0].name == "web" ? saved[1] : saved[0];
    EXPECT_EQ(web.authMethod, "key");
    EXPECT_EQ(web.keyPath, home.path(".ssh/web_key"));
    EXPECT_EQ(web.notes, "");
    EXPECT_EQ(cache.authMethod, "agent");
    EXPECT_EQ(cache.port, 6380);
    EXPECT_EQ(cache.notes, "ForwardAgent: yes\nLocalForward: 8080 localhost:80\nLocalForward: 8443 localhost:443");
    EXPECT_TRUE(cache.credentialRef.empty());

    // Opening again finds both as already saved, and the picker is back at "None".
    ASSERT_TRUE(test::openAndRead(dialog, home.path("config")));
    ASSERT_EQ(dialog.entries().size(), 2u);
    EXPECT_TRUE(dialog.entries()[0].duplicate && dialog.entries()[1].duplicate);
    EXPECT_EQ(dialog.dialog().selectedGroup, 0);
}

TEST_F(SshConfigImportDialogTest, ARefusedCommitWritesNothingAndSaysWhy) {
    save("existing", "old.example", 22, "");
    test::execSql(dbPath(), "CREATE TRIGGER refuse BEFORE INSERT ON connection_profiles WHEN NEW.name = 'second'"
                            " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    dialog.onImported = [this](int32_t count) { reported.push_back(count); };
    openOn("Host first\nHost second\nHost third\n");

    test::CapturedLog log;
    ui.click("Import 3 Selected");
    ui.frames();
    EXPECT_TRUE(dialog.dialog().open);
    EXPECT_TRUE(ui.shows("The import failed and nothing was saved: Failed to create profile: database or disk is full"));
    EXPECT_EQ(savedNames(), std::vector<std::string>{"existing"});
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(log.count(spdlog::level::info, "Imported"), 0);
}

// The files are read on a worker: the dialog shows at once with what it reads and Cancel, and the table follows.
// Dismissed while it reads (Escape, a click outside), it drops the read and does not come back with the table.
TEST_F(SshConfigImportDialogTest, TheDialogShowsTheReadFirstAndADismissedReadNeverComesBack) {
    const std::string config = home.write({{"config", "Host web\n  HostName web.example\n"}});
    dialog.open(config);
    EXPECT_TRUE(dialog.reading());
    EXPECT_TRUE(dialog.dialog().open);
    EXPECT_TRUE(dialog.dialog().reading);
    EXPECT_EQ(dialog.dialog().readingText, "Reading " + config + "\u2026");
    ASSERT_TRUE(test::waitUntil([&] {
        ui.frames();
        return !dialog.reading();
    }));
    EXPECT_TRUE(ui.shows("web"));
    EXPECT_FALSE(ui.shows("Reading " + config + "\u2026"));

    dialog.open(config);
    dialog.dialog().open = false;
    EXPECT_FALSE(dialog.takeRead());
    EXPECT_FALSE(dialog.reading());
    ui.frames(3);
    EXPECT_FALSE(dialog.dialog().open);
}

// What the reading scene shows while the worker counts hosts, and its Cancel.
TEST(ImportDialogReading, ShowsTheProgressLineAndCancelStopsTheRead) {
    ImportDialog review("import-reading");
    test::HostedViewHarness ui(review);
    int hostsRead = 0;
    bool cancelled = false;
    review.progress = [&hostsRead] { return std::to_string(hostsRead) + " hosts read"; };
    review.onCancelReading = [&cancelled] { cancelled = true; };
    review.showReading("Import SSH Config", "Reading ~/.ssh/config\u2026");
    ui.frames();
    EXPECT_TRUE(ui.shows("Reading ~/.ssh/config\u2026"));
    EXPECT_TRUE(ui.shows("0 hosts read"));
    hostsRead = 1200;
    ui.frames();
    EXPECT_TRUE(ui.shows("1200 hosts read")) << "the line moves without a rebuild";
    ui.click("Cancel");
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(review.open);
}

TEST_F(SshConfigImportDialogTest, NothingToImportShowsTheReadersWarnings) {
    ASSERT_TRUE(test::openAndRead(dialog, home.path("missing/config")));
    ui.frames(2);
    EXPECT_TRUE(dialog.dialog().open);
    EXPECT_TRUE(ui.shows("\xE2\x80\xA2 Could not open SSH config file: " + home.path("missing/config")));
    EXPECT_TRUE(ui.shows("No importable entries found."));
}

// A profile holds one jump host: the chain's first hop, its alias resolved through the hosts of the same import the
// way ssh resolves a ProxyJump hop (the hop's own user and port win), and the whole chain kept in the notes.
TEST_F(SshConfigImportDialogTest, TheFirstJumpHopIsResolvedThroughTheImportedHosts) {
    SshConfigImportResult read = importSshConfigText("Host bastion\n  HostName 10.0.0.1\n  User jump\n  Port 2200\n"
                                                     "Host gate\n  HostName gate.example\n"
                                                     "Host v6\n  HostName fd00::7\n"
                                                     "Host target\n  HostName 192.168.1.5\n  ProxyJump bastion,gate\n",
                                                     home.path());
    ASSERT_EQ(read.hosts.size(), 4u);
    dialog.load(std::move(read));
    EXPECT_FALSE(dialog.dialog().open) << "loading shows nothing";
    EXPECT_FALSE(dialog.reading());
    ASSERT_EQ(dialog.entries().size(), 4u);

    const std::pair<const char*, const char*> cases[] = {
        {"bastion,gate", "jump@10.0.0.1:2200"},
        {"admin@bastion", "admin@10.0.0.1:2200"},
        {"bastion:2022", "jump@10.0.0.1:2022"},
        {"ops@bastion:22", "ops@10.0.0.1"},
        {" gate , bastion", "gate.example"},
        {"ssh://bastion", "jump@10.0.0.1:2200"},
        {"v6", "[fd00::7]"},
        {"gw.example", "gw.example"},
        {"ops@gw.example:2222,bastion", "ops@gw.example:2222"},
        {"[fd00::9]:2022", "[fd00::9]:2022"},
        {"", ""},
    };
    for (const auto& [proxyJump, expected] : cases) EXPECT_EQ(dialog.jumpHostFor(proxyJump), expected) << proxyJump;

    const ConnectionProfile target = dialog.profileFor(dialog.entries()[3], std::nullopt);
    EXPECT_EQ(target.jumpHostRaw, "jump@10.0.0.1:2200");
    EXPECT_EQ(target.notes, "Full ProxyJump chain: bastion,gate\nWarning: Only the first ProxyJump hop was imported");

    // The loaded entries commit as a read's would, and the count comes back.
    EXPECT_EQ(dialog.commit({true, false, false, true}, std::nullopt), 2);
    EXPECT_EQ(savedNames(), (std::vector<std::string>{"bastion", "target"}));
}

} // namespace
} // namespace ovrin
