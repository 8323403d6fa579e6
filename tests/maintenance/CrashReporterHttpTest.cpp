#include "app/platform/HttpClient.h"
#include "tests/maintenance/ReporterFixture.h"
#include "tests/support/HttpServerSuite.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/WaitUntil.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace ovrin::test {
namespace {

using State = CrashReporter::State;
namespace fs = std::filesystem;

class CrashReporterHttpTest : public WithHttpServer<ReporterFixture, HttpServer::Tls::Off> {
protected:
    // Points the reporter at `path` on the peer.
    std::unique_ptr<ScopedEnv> endpoint(const std::string& path) {
        return std::make_unique<ScopedEnv>("OVRIN_CRASH_REPORT_BASE_URL", server_->baseUrl() + path);
    }
    // The outcome of the upload in flight, taken up as the loop's tick would.
    State awaitOutcome() {
        waitUntil([&] {
            reporter().pollUpload();
            return reporter().state() != State::Sending;
        });
        return reporter().state();
    }
    // The peer serves the whole suite: only what it received during this test counts.
    void SetUp() override { requestsBefore_ = requests().size(); }
    nlohmann::json requests() {
        http::HttpRequest request;
        request.url = server_->baseUrl() + "/requests";
        request.allowPlainHttp = true;
        const http::HttpResult result = http::makeCurlHttpClient()->perform(request);
        return result.ok ? nlohmann::json::parse(result.body) : nlohmann::json::array();
    }
    // The POSTs the peer received during this test whose body is `body`, oldest first (their paths).
    std::vector<std::string> postsOf(const std::string& body) {
        const nlohmann::json seen = requests();
        std::vector<std::string> paths;
        for (size_t i = requestsBefore_; i < seen.size(); ++i)
            if (seen[i]["method"] == "POST" && seen[i]["body"] == body) paths.push_back(seen[i]["path"]);
        return paths;
    }
    size_t requestsBefore_ = 0;
    std::vector<std::string> bundleFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(crashDir()))
            if (entry.path().filename().string().rfind("bundle-", 0) == 0) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(CrashReporterHttpTest, ASentCrashReportLeavesItsCopyAndTheCrashFileGoesAtTheNextTick) {
    const fs::path crash = writeCrash("crash-20260101000000.json");
    for (int i = 0; i < 6; ++i) writeFile(crashDir() / ("bundle-100000000" + std::to_string(i) + ".json"), "{}");
    // Through a redirect: the report arrives whole at the final address, whose status decides.
    const auto env = endpoint("/redirect/1/status/201");
    checkPendingReports();
    reporter().startUpload();
    EXPECT_EQ(reporter().state(), State::Sending);
    ASSERT_EQ(awaitOutcome(), State::Sent);

    const std::vector<std::string> posts = postsOf(reporter().reportText());
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.back(), "/status/201/api/v1/crash-report/");
    EXPECT_FALSE(fs::exists(crash));
    const std::vector<std::string> kept = bundleFiles();
    ASSERT_EQ(kept.size(), 5u);
    // The newest copy is what was sent.
    EXPECT_EQ(nlohmann::json::parse(readFile(crashDir() / kept.back())),
              nlohmann::json::parse(reporter().reportText()));
}

// "always": the start-up sends the report without asking. A sent support bundle keeps its copy too, but only a
// crash report's sending prunes the copies.
TEST_F(CrashReporterHttpTest, AlwaysSendsAtStartUpAndASupportBundleDoesNotPrune) {
    const fs::path crash = writeCrash("crash-20260101000000.json");
    for (int i = 0; i < 6; ++i) writeFile(crashDir() / ("bundle-100000000" + std::to_string(i) + ".json"), "{}");
    settings_.set("general.crash_reporting", std::string("always"));
    const auto env = endpoint("/status/201");
    checkPendingReports();
    EXPECT_EQ(reporter().state(), State::Sending);
    ASSERT_EQ(awaitOutcome(), State::Sent);
    EXPECT_EQ(postsOf(reporter().reportText()).size(), 1u);
    EXPECT_FALSE(fs::exists(crash));
    ASSERT_EQ(bundleFiles().size(), 5u);

    reporter().dismiss();
    for (int i = 0; i < 6; ++i) writeFile(crashDir() / ("bundle-100000001" + std::to_string(i) + ".json"), "{}");
    const std::vector<std::string> before = bundleFiles();
    generateSupportBundle(reporter());
    reporter().startUpload();
    ASSERT_EQ(awaitOutcome(), State::Sent);
    const std::vector<std::string> kept = bundleFiles();
    for (const std::string& name : before) EXPECT_TRUE(fs::exists(crashDir() / name)) << name << " was pruned";
    // The newest name is the support bundle's copy (which replaced the crash report's if both fell in one second).
    EXPECT_EQ(nlohmann::json::parse(readFile(crashDir() / kept.back()))["bundle_type"], "support");
}

TEST_F(CrashReporterHttpTest, AServerErrorFailsWithItsStatusAndRetrySendsTheSameReport) {
    const fs::path crash = writeCrash("crash-20260101000000.json");
    const auto env = endpoint("/status/503");
    checkPendingReports();
    reporter().startUpload();
    ASSERT_EQ(awaitOutcome(), State::Failed);
    EXPECT_EQ(reporter().lastError(), "Server returned HTTP 503");
    EXPECT_TRUE(fs::exists(crash));

    reporter().startUpload();
    ASSERT_EQ(awaitOutcome(), State::Failed);
    EXPECT_EQ(postsOf(reporter().reportText()).size(), 2u);
    // "Close" after a failure: the report is not offered again.
    reporter().dismiss();
    EXPECT_FALSE(fs::exists(crash));
}

TEST_F(CrashReporterHttpTest, NoServerIsANetworkError) {
    ScopedEnv env("OVRIN_CRASH_REPORT_BASE_URL", "http://127.0.0.1:1");
    generateSupportBundle(reporter());
    reporter().startUpload();
    ASSERT_EQ(awaitOutcome(), State::Failed);
    EXPECT_EQ(reporter().lastError().rfind("Network error: ", 0), 0u) << reporter().lastError();
}

TEST_F(CrashReporterHttpTest, QuittingDuringAnUploadIsImmediateAndTheReportStaysPending) {
    const fs::path crash = writeCrash("crash-20260101000000.json");
    const auto env = endpoint("/delay/20000");
    checkPendingReports();
    const std::string report = reporter().reportText();
    reporter().startUpload();
    ASSERT_TRUE(waitUntil([&] { return postsOf(report).size() == 1; }));
    // The Help menu's bundle while the report is on its way: nothing changes under the worker.
    generateSupportBundle(reporter());
    EXPECT_EQ(reporter().state(), State::Sending);
    EXPECT_TRUE(reporter().isCrashReport());
    EXPECT_EQ(reporter().reportText(), report);
    EXPECT_EQ(reporter().pendingCrashPath(), crash.string());
    const auto start = std::chrono::steady_clock::now();
    reporter_.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(fs::exists(crash));
    EXPECT_TRUE(bundleFiles().empty());
}

} // namespace
} // namespace ovrin::test
