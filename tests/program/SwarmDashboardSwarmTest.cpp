// The swarm dashboard in the running program against a real swarm reached over SSH: "view.swarm" opens the cluster
// in a tab titled with its name, with the stack, its service and the failing service on the Services sub-tab, the
// failures counted on the TASKS card, and the failed tasks with their exit error behind the Tasks sub-tab's chip.
#include "tests/program/ProgramSwarmTest.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace ovrin {
namespace {

std::vector<std::string> linesOf(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

class SwarmDashboardSwarmTest : public test::ProgramSwarmTest {
protected:
    SwarmDashboardSwarmTest() : ProgramSwarmTest("ovrin-swarm-dashboard") {}
};

TEST_F(SwarmDashboardSwarmTest, ViewSwarmShowsTheClusterItsFailingServiceAndItsFailedTasks) {
    const std::string clusterId = seedCluster();
    // api's tasks exit after 5 s, but a busy machine may take minutes to start and fail one. Once the swarm lists
    // a failed task the program's first task poll finds it; a failure that a later poll brings is drawn without
    // input too (the replay's GL test shows that, with no timing to wait on).
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return swarm->dockerOutput({"service", "ps", "api", "--format", "{{.CurrentState}}"}).find("Failed") !=
                   std::string::npos;
        },
        std::chrono::seconds(240)))
        << "the swarm never listed a failed task of api: " << swarm->dockerOutput({"service", "ps", "api"});
    const auto services = dir.path() / "services.txt";
    const auto tasks = dir.path() / "tasks.txt";
    const std::string script = "waituntil 120000 swarmsnapshot " + clusterId + "\n"
                               "cmd view.swarm\n"
                               "waituntil 30000 drawn shop_web\n"
                               "waituntil 120000 drawn failed\n"
                               "drawn " + services.string() + "\n"
                               "clickon Tasks\n"
                               "waituntil 10000 shows Failed\n"
                               "clickon Failed\n"
                               "waituntil 60000 drawn task: non-zero exit (1)\n"
                               "drawn " + tasks.string() + "\n"
                               "quit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out;
    const std::string l = log();
    EXPECT_EQ(l.find("gave up"), std::string::npos) << l;

    const auto shown = linesOf(services);
    // The tab strip and the header both carry the cluster's name.
    EXPECT_GE(std::count(shown.begin(), shown.end(), "shop-cluster"), 2) << l;
    EXPECT_TRUE(hasLine(shown, "shop"));
    EXPECT_TRUE(hasLine(shown, "shop_web"));
    EXPECT_TRUE(hasLine(shown, "api"));
    EXPECT_TRUE(hasLine(shown, "DOWN") || hasLine(shown, "DEGRADED")) << joined(shown);
    const std::regex failedCount("^[0-9]+ failed.*");
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                            [&](const std::string& line) { return std::regex_match(line, failedCount); }))
        << joined(shown);

    const auto listed = linesOf(tasks);
    EXPECT_TRUE(hasLine(listed, "task: non-zero exit (1)"));
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(),
                            [](const std::string& line) { return line.rfind("api.", 0) == 0; }))
        << "the failed tasks are api's";
    EXPECT_FALSE(std::any_of(listed.begin(), listed.end(),
                             [](const std::string& line) { return line.rfind("shop_web.", 0) == 0; }));
}

} // namespace
} // namespace ovrin
