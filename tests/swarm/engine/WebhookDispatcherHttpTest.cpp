/*
 * Runs the webhook dispatcher with its real curl poster against a loopback HTTP server and checks
 * what arrives, what is logged and what the user is told. Deliveries run in the background:
 * enqueue returns the number of jobs queued, and a test then waits for a log line or a recorded
 * request before it asserts. Webhook URLs live in the credential store, not in the configuration,
 * so they must be stored before a job is queued. The server is shared by the suite, so tests use
 * paths or query tags of their own to tell their requests apart. The last two tests need no
 * server.
 */
#include "swarm/engine/WebhookDispatcher.h"

#include "app/platform/NotificationCenter.h"
#include "connections/InMemoryCredentialStore.h"
#include "swarm/engine/SwarmStore.h"
#include "swarm/engine/SwarmWebhooks.h"
#include "swarm/engine/WebhookSecrets.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/HttpServer.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <sstream>

namespace ovrin::swarm {
namespace {

using test::CapturedLog;
using test::HttpServer;

class WebhookDispatcherHttpTest : public ::testing::Test {
protected:
    // The server is started once for the suite. Its unique_ptr is released into a static raw
    // pointer, so TearDownTestSuite owns the deletion.
    static void SetUpTestSuite() {
        std::string error;
        server_ = HttpServer::start(HttpServer::Tls::Off, error).release();
        ASSERT_TRUE(server_) << error;
    }
    static void TearDownTestSuite() { delete server_; }

    // Every request the server saw whose path starts with the prefix.
    static std::vector<nlohmann::json> requestsTo(const std::string& prefix) {
        const auto reply = test::loopbackRequest(server_->port(), "GET", "/requests");
        std::vector<nlohmann::json> out;
        // rfind with position 0 can match only at the start, which makes it a prefix test. The
        // query is part of the recorded path, so a tag such as "?stop" selects one test's
        // requests.
        for (const auto& r : nlohmann::json::parse(reply.body))
            if (r["path"].get<std::string>().rfind(prefix, 0) == 0) out.push_back(r);
        return out;
    }

    // Besides building the configuration, this stores the URL under the key the dispatcher will
    // look up. A webhook made without it has no URL and is skipped at delivery.
    WebhookConfig webhook(const std::string& id, const std::string& path, WebhookFormat format = WebhookFormat::Generic) {
        WebhookConfig w;
        w.id = id;
        w.name = id;
        w.format = static_cast<int32_t>(format);
        secrets_.store(webhookUrlKey(w), server_->baseUrl() + path);
        return w;
    }

    // The dispatcher gets plain pointers to the fixture's store and notification centre. That
    // holds because it is a local of the test body and is destroyed before the fixture. Pass false
    // to keep the standard waits between attempts.
    std::unique_ptr<WebhookDispatcher> dispatcher(bool fastRetries = true) {
        auto d = std::make_unique<WebhookDispatcher>(http::makeCurlHttpPost(), &secrets_, &toasts_);
        if (fastRetries) d->setBackoffPolicyForTest({5, 20, 2.0, 0.25});
        return d;
    }

    static AlertNotification alert(const std::string& body = "web is down") {
        AlertNotification n;
        // Critical, so the alert clears whatever severity floor a webhook sets.
        n.severity = 2;
        n.title = "web";
        n.body = body;
        return n;
    }

    static inline HttpServer* server_ = nullptr;
    InMemoryCredentialStore secrets_;
    NotificationCenter toasts_;
};

TEST_F(WebhookDispatcherHttpTest, OnlyServerErrorsAndTransportFailuresAreRetried) {
    // Declared before the dispatcher and so destroyed after it, which keeps the log capture in
    // place while the dispatcher shuts down.
    CapturedLog log;
    auto d = dispatcher(false);
    WebhookConfig refused;
    refused.id = refused.name = "refused";
    // Nothing is expected to listen on port 1, so the connection fails without an HTTP status.
    // This stands for the transport failures that deserve a retry.
    secrets_.store(webhookUrlKey(refused), "http://127.0.0.1:1/hook");
    d->setWebhooks({webhook("unavailable", "/status/503?unavailable"), webhook("missing", "/status/404?missing"),
                    webhook("fine", "/status/204?fine"), refused});
    ASSERT_EQ(d->enqueue(alert(), {}, "prod", nullptr), 4);
    // "refused" is last in the list and jobs are worked through in order, so its failure line
    // means the other three are finished and the request counts below are final.
    ASSERT_TRUE(test::waitUntil([&] { return log.count(spdlog::level::warn, "swarm webhook 'refused' failed") == 1; }))
        << log.text();

    // A 503 may pass, so it is tried three times. A 404 will not improve by repeating, so it is
    // given up after the first attempt, and a 204 counts as delivered.
    EXPECT_EQ(requestsTo("/status/503?unavailable").size(), 3u);
    EXPECT_EQ(requestsTo("/status/404?missing").size(), 1u);
    EXPECT_EQ(requestsTo("/status/204?fine").size(), 1u);
    EXPECT_EQ(log.count(spdlog::level::warn,
                        "swarm webhook 'unavailable' failed after 3 attempt(s) to 127.0.0.1/[REDACTED]: HTTP 503"),
              1)
        << log.text();
    EXPECT_EQ(log.count(spdlog::level::warn,
                        "swarm webhook 'missing' failed after 1 attempt(s) to 127.0.0.1/[REDACTED]: HTTP 404"),
              1);
    EXPECT_EQ(log.count(spdlog::level::debug, "swarm webhook 'fine' delivered to 127.0.0.1/[REDACTED] in 1 attempt(s)"),
              1);
    // The expected text ends at the colon because the transport error after it is worded by curl
    // and can differ between systems.
    EXPECT_EQ(log.count(spdlog::level::warn, "swarm webhook 'refused' failed after 3 attempt(s) to 127.0.0.1/[REDACTED]: "),
              1);
    EXPECT_FALSE(log.contains("/status/")) << "the URL is logged in its display form only";

    const auto toasts = toasts_.takePending();
    ASSERT_EQ(toasts.size(), 3u) << "the centre keeps three per key a minute";
    EXPECT_EQ(toasts[0].key, "swarm:webhook");
    EXPECT_EQ(toasts[0].title, "Webhook delivery failed");
    EXPECT_EQ(toasts[0].body, "unavailable: HTTP 503 (127.0.0.1/[REDACTED])");
    EXPECT_EQ(toasts[0].level, 1);
    EXPECT_EQ(toasts[0].timeoutMs, 8000);
}

// Quit while a delivery waits on a server that does not answer, another job queued behind it: stopping cancels the
// post under way and drops the rest, well within two seconds, with no failure reported for either.
TEST_F(WebhookDispatcherHttpTest, StoppingDuringADeliveryEndsItAtOnceAndSendsNothingMore) {
    CapturedLog log;
    auto d = dispatcher(false);
    d->setWebhooks({webhook("slow", "/delay/20000?stop"), webhook("next", "/status/204?stop")});
    ASSERT_EQ(d->enqueue(alert(), {}, "prod", nullptr), 2);
    // Wait until the server has the request; otherwise stop() might find the job still queued and
    // the test would not cover cancelling a post under way. The server holds its reply for 20 s,
    // so finishing within two shows that the post was cut short.
    ASSERT_TRUE(test::waitUntil([] { return !requestsTo("/delay/20000?stop").empty(); }));

    const auto t0 = std::chrono::steady_clock::now();
    d->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    // A stopped dispatcher refuses new work and reports zero jobs.
    EXPECT_EQ(d->enqueue(alert(), {}, "prod", nullptr), 0);
    // Destruction after an explicit stop must also work. Doing it before the checks means no
    // worker is left that could still send "next" later.
    d.reset();
    EXPECT_TRUE(requestsTo("/status/204?stop").empty());
    // A cancelled delivery leaves one info line and no warning, so quitting the application does
    // not look like a failing webhook.
    EXPECT_EQ(log.count(spdlog::level::info, "swarm webhook 'slow': delivery to "), 1) << log.text();
    EXPECT_EQ(log.count(spdlog::level::warn, "swarm webhook 'slow' failed"), 0) << log.text();
    EXPECT_TRUE(toasts_.takePending().empty());
}

TEST_F(WebhookDispatcherHttpTest, AWebhookThatKeepsFailingIsToastedOnceAnHour) {
    CapturedLog log;
    auto d = dispatcher();
    d->setWebhooks({webhook("flaky", "/status/500?flaky"), webhook("other", "/status/410?other")});
    // Two rounds over two webhooks give four failed deliveries. All four are logged, but each
    // webhook is announced once. The centre's own limit of three per key would have let a third
    // toast through, so the result of two comes from the dispatcher's limit, and that limit is
    // kept per webhook: "flaky" does not silence "other".
    ASSERT_EQ(d->enqueue(alert(), {}, "prod", nullptr), 2);
    ASSERT_EQ(d->enqueue(alert(), {}, "prod", nullptr), 2);
    ASSERT_TRUE(test::waitUntil([&] { return log.count(spdlog::level::warn, "swarm webhook '") == 4; }))
        << log.text();
    std::vector<std::string> bodies;
    for (const auto& toast : toasts_.takePending()) bodies.push_back(toast.body);
    EXPECT_EQ(bodies, (std::vector<std::string>{"flaky: HTTP 500 (127.0.0.1/[REDACTED])",
                                                "other: HTTP 410 (127.0.0.1/[REDACTED])"}));
}

TEST_F(WebhookDispatcherHttpTest, AHeaderValueReachesTheRequestButNeitherTheDatabaseNorTheLog) {
    const std::string token = "Bearer s3cret-t0ken";
    test::TempDir dir("ovrin-webhook-secret");
    const std::string dbPath = (dir / "swarm.db").string();
    CapturedLog log;
    {
        WebhookConfig saved;
        saved.id = saved.name = "hdr";
        saved.headers = {{"Authorization", token}, {"X-Team", "ops"}};
        // Secrets and configuration are saved separately: the URL and header values go to the
        // credential store here, and the webhook itself goes to the database next. The last
        // argument is the previous list, empty for a first save.
        ASSERT_TRUE(saveWebhookSecrets(secrets_, {saved}, {{"hdr", server_->baseUrl() + "/echo/hdr"}}, {}));
        SwarmStore store(dbPath);
        store.replaceWebhooks({saved});
    }
    // The first store was closed at the end of the block, so this one has to read what really
    // reached the disk.
    SwarmStore store(dbPath);
    const auto loaded = store.loadWebhooks();
    ASSERT_EQ(loaded.size(), 1u);
    // The header name survives in the database with a blank value; withStoredHeaderValues joins
    // the two again.
    EXPECT_EQ(loaded[0].headers.at("Authorization"), "");
    EXPECT_EQ(withStoredHeaderValues(&secrets_, loaded).at(0).headers.at("Authorization"), token)
        << "an editor opened on the stored list shows the value";
    auto d = dispatcher();
    // The list is passed with its values still blank, so the dispatcher has to fetch them from the
    // credential store itself.
    d->setWebhooks(loaded);
    ASSERT_EQ(d->enqueue(alert(), {}, "prod", nullptr), 1);
    ASSERT_TRUE(test::waitUntil([&] { return log.contains("swarm webhook 'hdr' delivered"); })) << log.text();

    const auto requests = requestsTo("/echo/hdr");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["headers"]["Authorization"], token);
    EXPECT_EQ(requests[0]["headers"]["X-Team"], "ops");
    std::ifstream file(dbPath, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    // Finding the header name proves that the saved row is in the bytes being searched. Without
    // that, the absence of the value on the next line would prove nothing.
    EXPECT_NE(bytes.str().find("Authorization"), std::string::npos);
    EXPECT_EQ(bytes.str().find("s3cret"), std::string::npos);
    EXPECT_FALSE(log.contains("s3cret"));
    EXPECT_FALSE(log.contains("/echo/hdr"));

    // Saving an empty list with the old one as the previous state must remove the URL and header
    // entries of webhooks that are gone, or credentials would pile up in the store.
    ASSERT_TRUE(saveWebhookSecrets(secrets_, {}, {}, loaded));
    EXPECT_FALSE(secrets_.load("swarm-webhook:hdr"));
    EXPECT_FALSE(secrets_.load("swarm-webhook:hdr:headers"));
}

TEST_F(WebhookDispatcherHttpTest, ASummaryThatIsNotUtf8IsStillPosted) {
    CapturedLog log;
    auto d = dispatcher();
    d->setWebhooks({webhook("bytes", "/echo/bytes", WebhookFormat::Slack)});
    ASSERT_EQ(d->enqueue(alert("caf\xA9 down"), {}, "prod", nullptr), 1);
    ASSERT_TRUE(test::waitUntil([&] { return log.contains("swarm webhook 'bytes' delivered"); })) << log.text();
    const auto requests = requestsTo("/echo/bytes");
    ASSERT_EQ(requests.size(), 1u);
    // The server records the body as a string inside its own JSON, so it needs a second parse. The
    // single bad byte arrives as U+FFFD, and the rest of the sentence is intact.
    const auto body = nlohmann::json::parse(requests[0]["body"].get<std::string>());
    EXPECT_EQ(body["text"], "critical: caf\xEF\xBF\xBD down \xE2\x80\x94 prod");
}

TEST_F(WebhookDispatcherHttpTest, TheTestMessageReachesADisabledWebhook) {
    CapturedLog log;
    auto d = dispatcher();
    WebhookConfig off = webhook("off", "/echo/test-off", WebhookFormat::Discord);
    off.enabled = false;
    off.minSeverity = 2;
    d->setWebhooks({off});
    EXPECT_EQ(d->enqueue(alert(), {}, "prod", nullptr), 0);
    EXPECT_EQ(d->testSend("nobody"), 0);
    // A test message ignores both the enabled flag and the severity floor; its own severity is
    // info, below the floor of 2 set here. Unknown ids queue nothing.
    EXPECT_EQ(d->testSend("off"), 1);
    WebhookConfig form;
    form.id = "new";
    form.format = static_cast<int32_t>(WebhookFormat::Slack);
    // Sends for a form that need not be saved, with the URL passed in directly. A blank URL queues
    // nothing, and the warning shows empty quotes because this form has no name.
    EXPECT_EQ(d->testSend(form, ""), 0);
    EXPECT_EQ(log.count(spdlog::level::warn, "swarm webhook '': no URL stored; skipping delivery"), 1);
    ASSERT_TRUE(test::waitUntil([&] { return log.contains("swarm webhook 'off' delivered"); })) << log.text();
    const auto requests = requestsTo("/echo/test-off");
    ASSERT_EQ(requests.size(), 1u);
    // The text uses the ordinary chat layout, with "off" where the cluster name normally stands.
    EXPECT_EQ(requests[0]["body"],
              R"({"content":"info: Test message from Ovrin. If you can read this, the webhook works. — off",)"
              R"("embeds":[{"color":9807270,"description":"info: Test message from Ovrin. If you can read this, )"
              R"(the webhook works. — off","title":"Ovrin test"}]})");
}

TEST(WebhookDispatcherTest, WithoutAPosterNothingIsQueued) {
    InMemoryCredentialStore secrets;
    // Without a poster no job could be delivered, so both ways of queuing return zero. The
    // credential lookup does not depend on the poster and still answers.
    WebhookDispatcher d(nullptr, &secrets, nullptr);
    WebhookConfig w;
    w.id = "w";
    secrets.store("swarm-webhook:w", "https://example.com/h");
    d.setWebhooks({w});
    EXPECT_EQ(d.enqueue(AlertNotification{}, {}, "prod", nullptr), 0);
    EXPECT_EQ(d.testSend("w"), 0);
    EXPECT_EQ(d.resolveWebhookUrl(w), "https://example.com/h");
}

TEST(WebhookDispatcherTest, SeverityFloorsAndMissingUrlsDecideTheJobs) {
    CapturedLog log;
    std::vector<WebhookConfig> hooks(4);
    for (size_t i = 0; i < hooks.size(); ++i) hooks[i].id = hooks[i].name = "h" + std::to_string(i);
    hooks[0].minSeverity = 0;
    hooks[1].minSeverity = 2;
    hooks[2].minSeverity = 7;  // counts as critical
    hooks[3].minSeverity = 1;
    // "h3" passes its floor but has no URL. The second member of the lookup is left empty, and
    // building jobs must cope with that.
    const WebhookSecretLookup lookup{[](const WebhookConfig& w) { return w.id == "h3" ? "" : "https://x/" + w.id; },
                                     {}};
    auto ids = [&](int32_t severity) {
        AlertNotification n;
        n.severity = severity;
        std::vector<std::string> out;
        for (const auto& job : buildWebhookJobs(hooks, n, {}, "prod", nullptr, lookup)) out.push_back(job.webhookId);
        return out;
    };
    EXPECT_EQ(ids(0), std::vector<std::string>{"h0"});
    EXPECT_EQ(ids(2), (std::vector<std::string>{"h0", "h1", "h2"}));
    // Severity 9 is above the known range and reaches the same webhooks as critical. h2 is
    // included because its floor of 7 is lowered to 2.
    EXPECT_EQ(ids(9), (std::vector<std::string>{"h0", "h1", "h2"}));
    // Two warnings for three calls: at severity 0 the floor of 1 rules h3 out before its URL is
    // looked up, so a webhook that would not fire does not complain.
    EXPECT_EQ(log.count(spdlog::level::warn, "swarm webhook 'h3': no URL stored; skipping delivery"), 2);
}

} // namespace
} // namespace ovrin::swarm
