/*
 * Runs the marketplace index fetch and the plugin archive download against a live local TLS
 * server, then checks what lands on disk, what the server was asked, what is logged and how
 * quickly a stop takes effect. Index tests put an address into the settings, call refresh and wait
 * for the snapshot to leave Fetching. Download tests call PluginUrlInstaller::download directly
 * and look at its result and at the destination file. The server outlives a single test, so tests
 * that count requests use paths no other test asks for.
 */
#include "app/platform/HttpClient.h"
#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "plugins/catalogue/MarketplaceIndex.h"
#include "plugins/catalogue/PluginUrlInstaller.h"

#include "tests/support/CapturedLog.h"
#include "tests/support/HttpServer.h"
#include "tests/support/HttpServerSuite.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SilentPeer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <thread>

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using test::CapturedLog;
using test::HttpServer;
using test::readFile;
using test::ScopedEnv;
using test::TempDir;
using test::waitUntil;
using test::writeFile;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

constexpr int64_t kCap = PluginUrlInstaller::kMaxArchiveBytes;

// One TLS server for the suite; each test has its own configuration folder and trusts the server through the
// test-only CA variable.
class CatalogueTransfersTest : public test::WithTlsServer<::testing::Test> {
protected:
    // Members are built in the order they are declared, not in the order of this list: the
    // environment variables are in place before settings_ is constructed, and home_ exists before
    // config_ reads its path.
    CatalogueTransfersTest()
        : uitest_("OVRIN_UITEST", "1"), ca_("OVRIN_UITEST_CA_BUNDLE", server_->caBundle().string()),
          config_("OVRIN_CONFIG_DIR", home_.path().string()), settings_("", nullptr) {
        settings_.addSection(makePluginsSettings());
    }

    static std::string url(const std::string& path) { return server_->baseUrl() + path; }
    static void serve(const std::string& name, const std::string& body) { writeFile(server_->root() / name, body); }
    // The requests the server saw whose path starts with `prefix`.
    static std::vector<nlohmann::json> requests(const std::string& prefix) {
        // This client gets the server's CA bundle directly and does not go through the code under
        // test.
        auto client = http::makeCurlHttpClient();
        http::HttpRequest r;
        r.url = url("/requests");
        r.caFile = server_->caBundle().string();
        std::vector<nlohmann::json> out;
        // rfind with position 0 can match at the start of the path and nowhere else, so it is a
        // starts-with test. A query string after the prefix still counts as a match.
        for (const auto& seen : nlohmann::json::parse(client->perform(r).body))
            if (seen["path"].get<std::string>().rfind(prefix, 0) == 0) out.push_back(seen);
        return out;
    }
    // Builds a valid index whose entries have the ids p0, p1 and so on. padTo appends spaces,
    // which JSON ignores after the root value, so the text has exactly padTo bytes while staying
    // parseable. A text already that long is returned as it is.
    static std::string indexWith(int entries, size_t padTo = 0) {
        std::string text = R"({"schema_version":1,"updated_at":"today","plugins":[)";
        for (int i = 0; i < entries; ++i) {
            if (i) text += ",";
            text += R"({"id":"p)" + std::to_string(i) +
                    R"(","name":"P","version":"1.0","source_url":"https://x/p.zip","sha256":"ab"})";
        }
        text += "]}";
        if (text.size() < padTo) text += std::string(padTo - text.size(), ' ');
        return text;
    }
    // Polls the snapshot until the fetch has ended and returns the one that ended the wait. Call
    // it after refresh, and note that refresh must already have set Fetching when it returns, or
    // the first poll would hand back the earlier state. On a timeout the expectation fails and the
    // last snapshot, still Fetching, is returned.
    MarketplaceIndex::Snapshot waitForFetch(MarketplaceIndex& index) {
        MarketplaceIndex::Snapshot s;
        EXPECT_TRUE(waitUntil([&] {
            s = index.snapshot();
            return s.status != MarketplaceIndex::Status::Fetching;
        }));
        return s;
    }

    // Keep this first: config_ is built from its path, and reverse destruction removes the folder
    // after settings_ and the variables are gone.
    TempDir home_{"ovrin-catalogue"};
    ScopedEnv uitest_;
    ScopedEnv ca_;
    ScopedEnv config_;
    SettingsManager settings_;
};


TEST_F(CatalogueTransfersTest, TheIndexIsCachedAndRevalidatedWithIfModifiedSince) {
    const std::string body = indexWith(3);
    serve("index-a.json", body);
    settings_.set("plugins.marketplace.index_url", url("/cached/index-a.json"));
    CapturedLog log;
    {
        // The first index lives in its own scope, so it is destroyed before a second one reads the
        // files it wrote.
        MarketplaceIndex index(settings_);
        index.loadCached();
        EXPECT_EQ(index.snapshot().status, MarketplaceIndex::Status::Empty);
        EXPECT_TRUE(index.refreshIfStale());
        const auto s = waitForFetch(index);
        ASSERT_EQ(s.status, MarketplaceIndex::Status::Ready) << s.lastError;
        EXPECT_EQ(s.entries.size(), 3u);
        EXPECT_EQ(s.updatedAt, "today");
        // Entries that have just been fetched are not stale, so no request goes out here. The
        // count of two requests further down depends on that.
        EXPECT_FALSE(index.refreshIfStale());
    }
    const fs::path cache = home_.path() / "cache";
    EXPECT_EQ(readFile(cache / "marketplace_index.json"), body);
    const std::string meta = readFile(cache / "marketplace_index.meta.json");
    EXPECT_EQ(nlohmann::json::parse(meta)["last_modified"], "Wed, 21 Oct 2026 07:28:00 GMT");

    // A second object shares nothing in memory with the first, so its three entries can only come
    // from the cache files.
    MarketplaceIndex again(settings_);
    again.loadCached();
    EXPECT_EQ(again.snapshot().entries.size(), 3u);
    // refresh asks the server even though the entries are recent, which refreshIfStale declined to
    // do above.
    again.refresh();
    const auto s = waitForFetch(again);
    EXPECT_EQ(s.status, MarketplaceIndex::Status::Ready);
    EXPECT_EQ(log.count(spdlog::level::info, "MarketplaceIndex: 304 Not Modified, cache reused (3 entries)"), 1);
    const auto seen = requests("/cached/index-a.json");
    // The first request had no cached date to send. The second returns the stored last_modified
    // text unchanged, which is what lets the server answer 304.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0]["headers"].contains("If-Modified-Since"));
    EXPECT_EQ(seen[1]["headers"]["If-Modified-Since"], "Wed, 21 Oct 2026 07:28:00 GMT");
    // A 304 carries no new index, so both cache files must still hold the same bytes.
    EXPECT_EQ(readFile(cache / "marketplace_index.json"), body);
    EXPECT_EQ(readFile(cache / "marketplace_index.meta.json"), meta);
}

TEST_F(CatalogueTransfersTest, TheIndexCeilingAndFailuresKeepTheLastGoodEntries) {
    // The ceiling is inclusive: a body of exactly kMaxIndexBytes loads and one with a single byte
    // more is refused.
    serve("index-max.json", indexWith(2, MarketplaceIndex::kMaxIndexBytes));
    serve("index-over.json", indexWith(2, MarketplaceIndex::kMaxIndexBytes + 1));
    MarketplaceIndex index(settings_);
    settings_.set("plugins.marketplace.index_url", url("/files/index-max.json"));
    index.refresh();
    index.refresh();  // a second call while fetching starts nothing
    auto s = waitForFetch(index);
    ASSERT_EQ(s.status, MarketplaceIndex::Status::Ready) << s.lastError;
    EXPECT_EQ(s.entries.size(), 2u);
    EXPECT_EQ(requests("/files/index-max.json").size(), 1u);

    struct Case {
        std::string path;
        std::string error;
    };
    // One failure for each stage: the size of the body, the HTTP status and the parsing of a body
    // that arrived intact.
    const Case failures[] = {
        {"/files/index-over.json", "Index larger than the 2048 KiB ceiling"},
        {"/status/404", "Server returned HTTP 404"},
        {"/echo", "Index parse error: missing required field 'schema_version' (expected 1)"},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.path);
        settings_.set("plugins.marketplace.index_url", url(c.path));
        index.refresh();
        s = waitForFetch(index);
        // With entries at hand a failed fetch still ends in Ready, and lastError is the sign that
        // it failed. An index without entries ends in Failed, as the next test shows.
        EXPECT_EQ(s.status, MarketplaceIndex::Status::Ready);
        EXPECT_EQ(s.lastError, c.error);
        EXPECT_EQ(s.entries.size(), 2u);  // the cache written by the first fetch
    }
}

TEST_F(CatalogueTransfersTest, AnIndexAddressWithoutHttpsSendsNothing) {
    serve("index-b.json", indexWith(1));
    std::string plain = url("/cached/index-b.json");
    // Replaces the five characters of "https" with "http", leaving host, port and path alone.
    plain.replace(0, 5, "http");
    for (const std::string& address : {plain, "HTTPS" + url("/cached/index-b.json").substr(5)}) {
        SCOPED_TRACE(address);
        settings_.set("plugins.marketplace.index_url", address);
        // A new object for each address has no earlier entries to fall back on, which is why the
        // status is Failed and not Ready.
        MarketplaceIndex index(settings_);
        index.refresh();
        const auto s = waitForFetch(index);
        EXPECT_EQ(s.status, MarketplaceIndex::Status::Failed);
        EXPECT_EQ(s.lastError, "Index URL must use https://");
    }
    EXPECT_TRUE(requests("/cached/index-b.json").empty());
}

TEST_F(CatalogueTransfersTest, StopEndsAFetchWithinTwoSecondsWhileConnectingOrReading) {
    test::SilentPeer silent;
    for (const std::string& address : {"https://127.0.0.1:" + std::to_string(silent.port()) + "/index.json",
                                       url("/drip/2000000/200")}) {
        SCOPED_TRACE(address);
        settings_.set("plugins.marketplace.index_url", address);
        MarketplaceIndex index(settings_);
        index.refresh();
        // Fetching does not tell how far the transfer has come, so a fixed pause gives it time to
        // get under way before the stop. The clock starts after the pause and measures stop alone.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const auto started = Clock::now();
        index.stop();
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
        // Stopping is not a failure: an index without entries goes back to Empty.
        EXPECT_EQ(index.snapshot().status, MarketplaceIndex::Status::Empty);
    }
}

TEST_F(CatalogueTransfersTest, DownloadsStreamToAPrivateFileAndHashIt) {
    // A file of exactly the permitted size must pass; the next test serves one byte more.
    serve("exact.bin", std::string(static_cast<size_t>(kCap), 'z'));
    const fs::path dest = home_.path() / "pkg.zip";
    // The destination exists beforehand, so the size and hash below also show that old content is
    // replaced and not appended to.
    writeFile(dest, "stale content that must not survive");
    std::atomic<int> percent{0};
    CapturedLog log;
    const auto r = PluginUrlInstaller::download(url("/files/exact.bin"), dest.string(), kCap, &percent, nullptr);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.bytes, kCap);
    EXPECT_EQ(fs::file_size(dest), static_cast<uintmax_t>(kCap));
    std::string sum;
    // The hash is checked against an independent tool, which has to be on the path. Its output is
    // 64 hex digits followed by the file name, hence the substr.
    ASSERT_EQ(test::runCommand({"sha256sum", dest.string()}, &sum), 0);
    EXPECT_EQ(r.sha256, sum.substr(0, 64));
    EXPECT_EQ(percent.load(), 100);
    // The mask keeps the read, write and execute bits of owner, group and others, and the result
    // must be 0600 even though writeFile had already created the file.
    EXPECT_EQ(fs::status(dest).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // 5242880 is 5 * 1024 * 1024, so this text has to change together with kMaxArchiveBytes.
    EXPECT_EQ(log.count(spdlog::level::info, "PluginUrlInstaller: downloaded 5242880 bytes from https://127.0.0.1:"),
              1);

    // /redirect/4/... answers five redirects before the file: the most a download follows.
    const auto viaRedirects =
        PluginUrlInstaller::download(url("/redirect/4/files/exact.bin"), dest.string(), kCap, nullptr, nullptr);
    EXPECT_TRUE(viaRedirects.ok) << viaRedirects.error;
    EXPECT_EQ(viaRedirects.sha256, r.sha256);
}

TEST_F(CatalogueTransfersTest, FailedDownloadsLeaveNoFileAndSayWhy) {
    serve("over.bin", std::string(static_cast<size_t>(kCap) + 1, 'z'));
    std::string plainBytes = url("/bytes/10");
    plainBytes.replace(0, 5, "http");
    struct Case {
        std::string url;
        std::string error;  // a prefix when it ends with ": "
    };
    // The 204 row shows that a success status without a file is still a failure. The redirect-to
    // row starts on https and is sent on to plain http, which must end the download instead of
    // being followed.
    const Case cases[] = {
        {url("/files/over.bin"), "Download exceeded the maximum allowed size (5 MiB)"},
        {url("/status/404"), "Network error: HTTP response code said error (HTTP 404)"},
        {url("/status/204"), "Server returned HTTP 204"},
        {url("/redirect-to?" + plainBytes), "Network error: "},
        // Six redirects, one more than a download follows.
        {url("/redirect/5/bytes/10"), "Network error: Number of redirects hit maximum amount (HTTP 302)"},
        {"https://127.0.0.1:1/x.zip", "Network error: "},
    };
    const fs::path dest = home_.path() / "pkg.zip";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // The file is put back for each case, so its absence afterwards means the download removed
        // it.
        writeFile(dest, "stale");
        const auto r = PluginUrlInstaller::download(c.url, dest.string(), kCap, nullptr, nullptr);
        EXPECT_FALSE(r.ok);
        // An expected text needs at least two characters, because size() - 2 would wrap around on
        // a shorter one.
        if (c.error.substr(c.error.size() - 2) == ": ") EXPECT_THAT(r.error, StartsWith(c.error));
        else EXPECT_EQ(r.error, c.error);
        EXPECT_FALSE(fs::exists(dest));
    }
    // Refused before anything on disk is touched.
    for (const std::string& address : {plainBytes, std::string("ftp://127.0.0.1/x"), std::string("https:/")}) {
        writeFile(dest, "stale");
        EXPECT_EQ(PluginUrlInstaller::download(address, dest.string(), kCap, nullptr, nullptr).error,
                  "Only https:// URLs are allowed");
        EXPECT_EQ(readFile(dest), "stale");
    }
    // Neither the plain http address, the redirect to it nor the redirect chain that was one too
    // long got as far as this path. The check has to stay ahead of the download below, which
    // requests the same path.
    EXPECT_TRUE(requests("/bytes/10").empty());
    EXPECT_TRUE(PluginUrlInstaller::download("HTTPS" + url("/bytes/10").substr(5), dest.string(), kCap, nullptr,
                                             nullptr).ok);
}

TEST_F(CatalogueTransfersTest, CancelEndsADownloadWithinTwoSeconds) {
    const fs::path dest = home_.path() / "pkg.zip";
    std::atomic<bool> cancel{false};
    PluginUrlInstaller::DownloadResult r;
    Clock::time_point cancelledAt;
    // The worker writes r and this thread reads it after join, so r needs no lock.
    std::thread worker([&] { r = PluginUrlInstaller::download(url("/drip/2000000/200"), dest.string(), kCap, nullptr, &cancel); });
    // Waits for bytes on disk so that the cancel arrives in the middle of the transfer. This must
    // not become an ASSERT: returning early would destroy a thread that is still joinable and
    // terminate the process.
    EXPECT_TRUE(waitUntil([&] { return fs::exists(dest) && fs::file_size(dest) > 0; }));
    cancelledAt = Clock::now();
    cancel = true;
    worker.join();
    EXPECT_LT(Clock::now() - cancelledAt, std::chrono::seconds(2));
    EXPECT_EQ(r.error, "cancelled");
    EXPECT_FALSE(fs::exists(dest));
}

TEST_F(CatalogueTransfersTest, CredentialsAndQueriesNeverReachTheLog) {
    serve("secret.json", indexWith(1));
    std::string withSecrets = url("/files/secret.json?token=SECRET");
    withSecrets.insert(8, "u:pw@");
    CapturedLog log;
    const auto r = PluginUrlInstaller::download(withSecrets, (home_.path() / "s.zip").string(), kCap, nullptr, nullptr);
    ASSERT_TRUE(r.ok) << r.error;
    settings_.set("plugins.marketplace.index_url", withSecrets);
    MarketplaceIndex index(settings_);
    index.refresh();
    waitForFetch(index);
    // Proves that the fetch was logged, with the host directly after the scheme. Without such a
    // line the search below could pass on an empty log.
    EXPECT_GE(log.count(spdlog::level::info, "MarketplaceIndex: fetching https://127.0.0.1:"), 1);
    for (const auto& e : log.entries()) {
        EXPECT_THAT(e.text, ::testing::Not(HasSubstr("pw"))) << e.text;
        EXPECT_THAT(e.text, ::testing::Not(HasSubstr("SECRET"))) << e.text;
    }
}

} // namespace
} // namespace ovrin
