// The alert rule editor in the running program: a rule saved there is in swarm.db and in force at the next start,
// new rules made in different runs get different ids, and a save the database refuses is reported while the
// program runs on.
#include "swarm/engine/SwarmRules.h"
#include "swarm/engine/SwarmStore.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ovrin {
namespace {

class SwarmRulesProgramGlTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
    }

    std::vector<swarm::AlertRule> storedRules() {
        swarm::SwarmStore store((program.config() / "swarm.db").string());
        return store.loadAlertRules();
    }

    static std::vector<std::string> ruleIds(const std::vector<swarm::AlertRule>& rules) {
        std::vector<std::string> ids;
        for (const swarm::AlertRule& r : rules)
            if (r.id.rfind("rule-", 0) == 0) ids.push_back(r.id);
        return ids;
    }

    test::TempDir dir{"ovrin-swarm-rules"};
    test::ProgramUnderTest program{dir.path()};
};

// Opens the editor, starts a new rule, names it and saves it.
std::string newRuleScript(const std::string& name) {
    std::string s = "wait 1\ncmd swarm.rules.edit\nwaituntil 20000 shows New rule\u2026\nclickon New rule\u2026\n";
    s += "waituntil 20000 shows Alert Rule\n";
    s += "clickon Replicas below desired\nchord ctrl+a\ntext " + name + "\n";
    s += "clickon Save\nwaituntil 20000 shows Saved \"" + name + "\".\n";
    return s;
}

TEST_F(SwarmRulesProgramGlTest, ASavedRuleIsKeptForTheNextRunWhichMakesADifferentId) {
    std::string out;
    ASSERT_EQ(program.run(newRuleScript("Web below desired") + "quit\n", &out), 0) << out;
    std::string log = program.log();
    EXPECT_EQ(log.find("gave up"), std::string::npos) << log;
    std::vector<swarm::AlertRule> rules = storedRules();
    ASSERT_EQ(ruleIds(rules).size(), 1u);
    // The seeded rules the editor started from are stored with it.
    EXPECT_EQ(rules.size(), swarm::seededAlertRules().size() + 1);

    // The second run starts from swarm.db: the editor lists the saved rule, and its new rule does not take its id.
    ASSERT_EQ(program.run(newRuleScript("Second run") + "quit\n", &out), 0) << out;
    log = program.log();
    EXPECT_EQ(log.find("gave up"), std::string::npos) << log;
    rules = storedRules();
    const std::vector<std::string> ids = ruleIds(rules);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NE(ids[0], ids[1]);
    auto named = [&](const std::string& name) {
        return std::count_if(rules.begin(), rules.end(), [&](const swarm::AlertRule& r) { return r.name == name; });
    };
    EXPECT_EQ(named("Web below desired"), 1);
    EXPECT_EQ(named("Second run"), 1);
}

TEST_F(SwarmRulesProgramGlTest, ASaveTheDatabaseRefusesIsReportedAndTheProgramRunsOn) {
    const std::filesystem::path flag = dir.path() / "locked";
    // "metrics" marks the log once the editor is up: start-up has finished writing swarm.db by then.
    std::string script = "wait 1\ncmd swarm.rules.edit\nwaituntil 20000 shows New rule\u2026\nmetrics\n";
    script += "waituntil 60000 file " + flag.string() + "\n";
    script += "clickon New rule\u2026\nwaituntil 20000 shows Alert Rule\nclickon Save\n";
    script += "waituntil 20000 toast Alert rules not saved\n";
    script += "waituntil 20000 shows Not saved: the swarm database refused the change. Your edits are kept here.\n";
    script += "wait 1\nquit\n";
    program.start(script);
    ASSERT_TRUE(program.waitForLog("Metrics now:", 60000)) << program.log();

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((program.config() / "swarm.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::ofstream(flag) << "1";

    const int status = program.waitForExit(90000);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ASSERT_EQ(status, 0);
    const std::string log = program.log();
    EXPECT_NE(log.find("Swarm: could not store the alert rules: "), std::string::npos) << log;
    EXPECT_EQ(log.find("gave up"), std::string::npos) << log;
    EXPECT_TRUE(ruleIds(storedRules()).empty());
}

} // namespace
} // namespace ovrin
