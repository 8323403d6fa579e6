// The cluster editor in the running program, beside a real sshd whose key profile becomes the cluster's manager:
// the cluster typed into the editor reaches connections.db and is monitored at once; a save the database refuses
// is reported, the program runs on and the edits are still there to save again.
#include "tests/support/ProgramSshdTest.h"
#include "tests/support/Subprocess.h"
#include "tests/support/WaitUntil.h"

#include <chrono>

namespace ovrin {
namespace {

// Clicks into the text field under a form label, then types.
std::string typeUnder(const std::string& label, const std::string& text) {
    // For "Name" and "Edge swarm" this gives the steps "clickrel 20 44 Name" and "text Edge
    // swarm". The click has to come first, because the text step names no field of its own.
    return "clickrel 20 44 " + label + "\ntext " + text + "\n";
}

// Each test builds a script from fillNewCluster or its own steps, lets the program run to its end,
// then checks the log; the two that save a cluster also read it back through storedClusters.
class SwarmClusterEditorProgramGlTest : public test::ProgramSshdTest {
protected:
    SwarmClusterEditorProgramGlTest() : ProgramSshdTest("ovrin-swarm-cluster-editor") {}

    void SetUp() override {
        ProgramSshdTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it is
        // checked again here before the server is used.
        if (IsSkipped() || HasFatalFailure()) return;
        profileId = addProfile("swarm-manager");
        // The scripts wait for this text and click it, so it must match the editor's wording for
        // the connection exactly.
        profileLabel = "swarm-manager (" + server->host() + ")";
    }
    // From the command to the filled form: the name and the fixture's connection as the one manager.
    std::string fillNewCluster(const std::string& name) const {
        std::string script = "wait 3\ncmd swarm.clusters.edit\nwaituntil 30000 shows Swarm Clusters\n";
        script += "clickon New cluster…\nwaituntil 30000 shows Candidate managers\n";
        script += typeUnder("Name", name);
        script += "clickon Add a connection…\nwaituntil 30000 shows " + profileLabel + "\n";
        // Waiting for "1." holds back the caller's next step, such as Save, until the click on the
        // connection has shown its effect.
        script += "clickon " + profileLabel + "\nwaituntil 30000 shows 1.\n";
        return script;
    }
    // Opens the database file afresh. Both callers do so after the program has exited, so they see
    // what was stored and not what the editor held in memory.
    std::vector<SwarmClusterDef> storedClusters() const {
        ConnectionDb db((program.config() / "connections.db").string());
        return db.allSwarmClusters();
    }

    int profileId = 0;
    std::string profileLabel;
};

TEST_F(SwarmClusterEditorProgramGlTest, ANewClusterIsStoredAndMonitoredThroughItsManager) {
    std::string script = fillNewCluster("Edge swarm");
    script += "waituntil 30000 shows Only one manager. Monitoring stops if that node goes down — which is when you "
              "would most want it.\n";
    script += "clickon Save\n";
    // Quit follows soon after, so the script first waits for the monitoring to be logged;
    // otherwise the program could end before it began.
    script += "waituntil 30000 log Swarm: monitoring 'Edge swarm' through 1 candidate manager(s)\n";
    script += "waituntil 30000 shows 1 manager · " + profileLabel + "\nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out << log();

    const std::vector<SwarmClusterDef> clusters = storedClusters();
    ASSERT_EQ(clusters.size(), 1u);
    EXPECT_EQ(clusters[0].name, "Edge swarm");
    // The manager is stored as the profile's id, not as the label that was clicked.
    EXPECT_EQ(clusters[0].managerProfileIds, std::vector<int>{profileId});
    // The script never touches the command or the enabled state, so these two checks pin what a
    // new cluster gets by default.
    EXPECT_EQ(clusters[0].dockerCommand, "docker");
    EXPECT_TRUE(clusters[0].enabled);
    const std::string l = log();
    EXPECT_EQ(test::occurrences(l, "Swarm: monitoring 'Edge swarm' through 1 candidate manager(s)"), 1u) << l;
    EXPECT_EQ(l.find("gave up"), std::string::npos) << l;
    EXPECT_EQ(l.find("nothing shows that text"), std::string::npos) << l;
    EXPECT_EQ(l.find("Swarm: could not"), std::string::npos) << l;
}

TEST_F(SwarmClusterEditorProgramGlTest, ASaveTheDatabaseRefusesIsReportedAndTheEditsStayForTheNextSave) {
    const std::filesystem::path database = program.config() / "connections.db";
    // Two marker files keep the three parties in step: the lock holder creates "locked" once it
    // has the lock, and the test creates "release" to end both the holder's loop and the script's
    // wait.
    const std::filesystem::path locked = dir.path() / "locked";
    const std::filesystem::path release = dir.path() / "release";
    std::string script = fillNewCluster("Edge swarm");
    script += "waituntil 60000 file " + locked.string() + "\n";
    script += "clickon Save\nwaituntil 60000 toast Could not save the swarm clusters\n";
    script += "waituntil 60000 file " + release.string() + "\n";
    // The refused cluster must still be listed, and its editor must still show the manager, before
    // it is saved again unchanged.
    script += "waituntil 30000 shows Edge swarm\nclickon Edit this cluster\nwaituntil 30000 shows " + profileLabel +
              "\nclickon Save\n";
    script += "waituntil 30000 log Swarm: monitoring 'Edge swarm' through 1 candidate manager(s)\nquit\n";
    program.start(script);
    // The lock is taken only after this start-up line, so the loading that leads up to it does not
    // run into the lock.
    ASSERT_TRUE(program.waitForLog("alert command(s) loaded", 60000)) << log();
    // Another process takes the database's write lock (readers still get in) until the test lets it go.
    test::Subprocess holder({"sqlite3", database.string(), "BEGIN IMMEDIATE;",
                             ".system touch " + locked.string(),
                             ".system while [ ! -e " + release.string() + " ]; do sleep 0.1; done", "ROLLBACK;"},
                            false);
    // Kept in a variable and asserted later: a fatal assertion here would leave the release file
    // unwritten, with the holder and the script still waiting.
    const bool reported = program.waitForLog("Swarm: could not save the swarm clusters: ", 60000);
    test::writeFile(release, "");
    const int status = program.waitForExit(120000);
    holder.stop();
    ASSERT_EQ(status, 0) << log();
    ASSERT_TRUE(reported) << log();

    const std::vector<SwarmClusterDef> clusters = storedClusters();
    ASSERT_EQ(clusters.size(), 1u) << "the second save stored the cluster, once";
    EXPECT_EQ(clusters[0].name, "Edge swarm");
    EXPECT_EQ(clusters[0].managerProfileIds, std::vector<int>{profileId});
    const std::string l = log();
    // Exactly one report: the first save failed and the second did not.
    EXPECT_EQ(test::occurrences(l, "Swarm: could not save the swarm clusters: "), 1u) << l;
    EXPECT_EQ(l.find("gave up"), std::string::npos) << l;
    EXPECT_EQ(l.find("nothing shows that text"), std::string::npos) << l;
}

TEST_F(SwarmClusterEditorProgramGlTest, TheSettingsPageButtonOpensTheEditor) {
    std::string script = "wait 3\ncmd view.settings\nwaituntil 30000 shows Swarm\nclickon Swarm\n";
    script += "waituntil 30000 shows Manage clusters…\nclickon Manage clusters…\n";
    // This text is for an empty list, which holds here because the test adds a profile but no
    // cluster.
    script += "waituntil 30000 shows No clusters yet. Add one and point it at a connection that can reach a Swarm "
              "manager — the SSH user needs to be in the docker group, or able to run `sudo -n docker`.\nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out << log();
    const std::string l = log();
    EXPECT_EQ(l.find("gave up"), std::string::npos) << l;
    EXPECT_EQ(l.find("nothing shows that text"), std::string::npos) << l;
}

} // namespace
} // namespace ovrin
