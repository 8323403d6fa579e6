// The HTTP library is loaded by the first request rather than with the program: a library that is there gives every
// entry point, and one that is missing (or is not the HTTP library) turns every request into a clear sentence.
#include "app/platform/CurlLibrary.h"
#include "app/platform/HttpClient.h"
#include "tests/support/CapturedLog.h"

#include <gtest/gtest.h>

#include <string>

namespace ovrin::http {
namespace {

TEST(CurlLibraryTest, TheInstalledLibraryGivesEveryEntryPoint) {
    std::string reason;
    const auto api = loadCurlLibrary("libcurl.so.4", reason);
    ASSERT_TRUE(api) << reason;
    CURL* easy = api->easyInit();
    ASSERT_NE(easy, nullptr);
    EXPECT_EQ(api->easySetopt(easy, CURLOPT_URL, "https://example.invalid/"), CURLE_OK);
    api->easyCleanup(easy);
    curl_slist* list = api->slistAppend(nullptr, "Accept: application/json");
    ASSERT_NE(list, nullptr);
    api->slistFreeAll(list);
    EXPECT_STREQ(api->easyStrerror(CURLE_OK), "No error");
}

TEST(CurlLibraryTest, AMissingOrForeignLibraryIsRefusedWithItsReason) {
    struct Case {
        const char* file;
        const char* reason;
    };
    for (const Case& c : {Case{"libcurl-not-installed.so.4", "libcurl-not-installed.so.4"},
                          Case{"libz.so.1", "libz.so.1 has no curl_global_init"}}) {
        std::string reason;
        EXPECT_FALSE(loadCurlLibrary(c.file, reason)) << c.file;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.file << ": " << reason;
    }
}

// ctest runs each test in a process of its own, where nothing has loaded the library yet; run in one process with
// the others, the library may already be loaded, and the case is skipped.
TEST(CurlLibraryTest, WithoutTheLibraryRequestsReportItUnavailableOnce) {
    if (!setCurlLibraryFileForTests("libcurl-not-installed.so.4"))
        GTEST_SKIP() << "the HTTP library was already loaded in this process";
    test::CapturedLog log;
    HttpRequest request;
    request.method = "GET";
    request.url = "https://example.invalid/x";
    const HttpResult got = makeCurlHttpClient()->perform(request);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.error.rfind("Web requests are unavailable: the HTTP library could not be loaded (", 0), 0u)
        << got.error;
    const PostResult posted = makeCurlHttpPost()->post("https://example.invalid/hook", "{}", {}, 1000, nullptr);
    EXPECT_FALSE(posted.ok);
    EXPECT_EQ(posted.error, got.error);
    int warnings = 0;
    for (const auto& e : log.entries())
        warnings += e.level == spdlog::level::warn && e.text.find("Web requests are unavailable") == 0;
    EXPECT_EQ(warnings, 1) << "the reason is logged once, not per request";
    releaseCurl();  // nothing was set up: must not touch the missing library
}

} // namespace
} // namespace ovrin::http
