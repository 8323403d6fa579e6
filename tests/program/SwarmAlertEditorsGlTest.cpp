// The alert-command and webhook editors in the running program, worked through their windows by a UI-test script:
// a command is stored as its argument list and re-arms the runner, a save refused by a locked connections database
// is reported and tried again; a webhook's URL and header value stay out of swarm.db, and its test and the
// stored webhook post to a local HTTP peer with the header.
#include "tests/support/HttpServer.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace ovrin {
namespace {

// Clicks into the text field under a form label, then types.
std::string typeUnder(const std::string& label, const std::string& text) {
    return "clickrel 20 44 " + label + "\ntext " + text + "\n";
}

// Clicks into the field left of an add button (the argument and header rows), then types.
std::string typeLeftOf(int dx, const std::string& button, const std::string& text) {
    return "clickrel " + std::to_string(dx) + " 13 " + button + "\ntext " + text + "\n";
}

// A second connection to a database, as another program would hold it.
class RawDb {
public:
    explicit RawDb(const std::filesystem::path& path) { sqlite3_open(path.c_str(), &db_); }
    ~RawDb() { sqlite3_close(db_); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;
    bool exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
    // The first column of every row.
    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return out;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(stmt, 0);
            out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
        sqlite3_finalize(stmt);
        return out;
    }

private:
    sqlite3* db_ = nullptr;
};

class SwarmAlertEditorsGlTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
    }
    std::string log() const { return program.log(); }
    void expectCleanScript() const {
        const std::string l = log();
        EXPECT_EQ(l.find("nothing shows that text"), std::string::npos) << l;
        EXPECT_EQ(l.find("gave up"), std::string::npos) << l;
    }

    test::TempDir dir{"ovrin-swarm-alert-editors"};
    test::ProgramUnderTest program{dir.path()};
};

TEST_F(SwarmAlertEditorsGlTest, ACommandRefusedByALockedDatabaseIsReportedAndSavedOnceItIsFree) {
    const std::filesystem::path filled = dir.path() / "filled";
    const std::filesystem::path locked = dir.path() / "locked";
    const std::filesystem::path released = dir.path() / "released";
    std::string script = "wait 3\ncmd swarm.commands.edit\nwaituntil 30000 shows Alert Commands\n";
    script += "waituntil 30000 shows No commands yet. A command runs on this machine when an alert fires \u2014 a pager, "
              "a script, anything that takes the alert as environment variables.\n";
    script += "clickon New command\u2026\nwaituntil 30000 shows Alert Command\n";
    script += typeUnder("Name", "env");
    script += typeUnder("Program", "/usr/bin/env");
    script += typeLeftOf(-200, "Add this argument", "a b");
    script += "clickon Add this argument\nwaituntil 30000 shows a b\n";
    // "screen" writes a file (empty without a terminal): the form is filled. The test then holds the database
    // locked, and the save waits out the busy time-out and fails.
    script += "screen " + filled.string() + "\nwaituntil 60000 file " + locked.string() + "\n";
    script += "clickon Save\nwaituntil 60000 toast Could not save the alert commands\n";
    script += "waituntil 60000 file " + released.string() + "\n";
    // The editor kept the command: saved again, it is stored.
    script += "waituntil 30000 shows /usr/bin/env \"a b\" \u00b7 warning and above\n";
    script += "clickon Edit this command\nwaituntil 30000 shows Alert Command\nclickon Save\n";
    script += "waituntil 30000 log Swarm: 1 alert command(s) loaded, 0 enabled\nquit\n";
    program.start(script);

    const std::filesystem::path database = program.config() / "connections.db";
    ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(filled); }, std::chrono::seconds(90))) << log();
    {
        RawDb holder(database);
        ASSERT_TRUE(holder.exec("BEGIN EXCLUSIVE"));
        test::writeFile(locked, "");
        EXPECT_TRUE(program.waitForLog("Swarm: could not save the alert commands", 90000)) << log();
        holder.exec("ROLLBACK");
    }
    test::writeFile(released, "");
    ASSERT_EQ(program.waitForExit(120000), 0) << log();

    RawDb db(database);
    EXPECT_EQ(db.column("SELECT argv_json FROM swarm_alert_commands"),
              std::vector<std::string>{R"(["/usr/bin/env","a b"])"});
    EXPECT_EQ(db.column("SELECT enabled FROM swarm_alert_commands"), std::vector<std::string>{"0"});
    expectCleanScript();
}

TEST_F(SwarmAlertEditorsGlTest, AWebhookKeepsItsSecretsOutOfSwarmDbAndPostsWithItsHeader) {
    std::string error;
    const std::unique_ptr<test::HttpServer> server = test::HttpServer::start(test::HttpServer::Tls::Off, error);
    ASSERT_TRUE(server) << error;
    const std::string url = server->baseUrl() + "/echo/hook";
    constexpr const char* kToken = "Bearer s3cr3t";

    const std::filesystem::path checked = dir.path() / "checked";
    std::string script = "wait 3\ncmd swarm.webhooks.edit\nwaituntil 30000 shows Alert Webhooks\n";
    script += "clickon New webhook\u2026\nwaituntil 30000 shows Webhook\n";
    script += "waituntil 30000 shows Kept in Ovrin's encrypted secret store, not in its database.\n";
    script += typeUnder("Name", "Echo");
    script += typeUnder("URL", url);
    // The format's menu takes the clicks until it has closed.
    script += "clickon slack\nwaituntil 30000 shows generic\nclickon generic\nwaituntil 30000 shows Add this header\n";
    script += typeLeftOf(-500, "Add this header", "Authorization");
    script += typeLeftOf(-200, "Add this header", kToken);
    script += "clickon Add this header\nwaituntil 30000 shows Authorization: ********\n";
    // The form is taller than the modal: the test button is below the fold.
    script += "wheel 640 400 -20\nwait 1\nclickon Send test\n";
    script += "waituntil 30000 shows Queued a test delivery \u2014 watch for it arriving.\n";
    script += "clickon Save\nwaituntil 30000 shows Alert Webhooks\n";
    script += "waituntil 30000 shows generic \u00b7 127.0.0.1/[REDACTED] \u00b7 Warning and above\n";
    // The test reads swarm.db and the peer's requests while the program waits.
    script += "waituntil 120000 file " + checked.string() + "\n";
    // The stored webhook, through the dispatcher: its URL and header value come from the secret store.
    script += "cmd swarm.webhook.test\nwaituntil 30000 log Swarm: queued test delivery for 1 webhook(s)\n";
    script += "wait 2\nquit\n";
    program.start(script);

    auto posts = [&] {
        std::vector<nlohmann::json> found;
        const auto all = nlohmann::json::parse(test::loopbackRequest(server->port(), "GET", "/requests").body,
                                               nullptr, false);
        if (all.is_array())
            for (const auto& r : all)
                if (r["path"] == "/echo/hook") found.push_back(r);
        return found;
    };
    const std::filesystem::path swarmDb = program.config() / "swarm.db";
    const bool saved = test::waitUntil(
        [&] {
            if (!std::filesystem::exists(swarmDb)) return false;
            RawDb db(swarmDb);
            return !db.column("SELECT id FROM swarm_webhooks").empty();
        },
        std::chrono::seconds(90));
    // "Queued" is all the editor waits for: the delivery itself runs on the dispatcher's thread (the first request
    // of a run also loads the HTTP library), so it is awaited, not sampled.
    test::waitUntil([&] { return !posts().empty(); }, std::chrono::seconds(30));
    const std::vector<nlohmann::json> tested = posts();
    test::writeFile(checked, "");
    const bool storedPosted = test::waitUntil([&] { return posts().size() >= 2; }, std::chrono::seconds(60));
    ASSERT_EQ(program.waitForExit(120000), 0) << log();

    ASSERT_TRUE(saved) << log();
    ASSERT_EQ(tested.size(), 1u) << "Send test posts once\n" << log();
    EXPECT_EQ(tested[0]["method"], "POST");
    EXPECT_NE(tested[0]["headers"].dump().find(kToken), std::string::npos) << tested[0].dump();

    RawDb db(swarmDb);
    EXPECT_EQ(db.column("SELECT credential_ref FROM swarm_webhooks"), std::vector<std::string>{"swarm-webhook:echo"});
    const std::string raw = test::readFile(swarmDb);
    EXPECT_EQ(raw.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(raw.find("/echo/hook"), std::string::npos);
    EXPECT_EQ(raw.find(url), std::string::npos);
    EXPECT_NE(raw.find("Authorization"), std::string::npos) << "the header's name is kept with the record";

    ASSERT_TRUE(storedPosted) << log();
    EXPECT_NE(posts()[1]["headers"].dump().find(kToken), std::string::npos) << posts()[1].dump();
    const std::string l = log();
    EXPECT_EQ(l.find("s3cr3t"), std::string::npos) << l;
    EXPECT_EQ(l.find("/echo/hook"), std::string::npos) << l;
    expectCleanScript();
}

} // namespace
} // namespace ovrin
