/*
 * Covers what the HTTP client decides without a test server: which requests it refuses, how it
 * treats a flag that is already cancelled, how the webhook poster splits its timeout, and how URLs
 * are taken apart. Refusals and URL parsing are table-driven, with one struct per row and the
 * expected text compared in full. Requests start from req(), which leaves all but the method and
 * URL at their defaults, and a row then spoils a single property so that the error can have only
 * one cause.
 */
#include "app/platform/HttpClient.h"

#include <gtest/gtest.h>

#include <chrono>

namespace ovrin::http {
namespace {

struct RejectCase {
    const char* name;
    HttpRequest request;
    const char* error;
};

HttpRequest req(std::string method, std::string url) {
    HttpRequest r;
    r.method = std::move(method);
    r.url = std::move(url);
    return r;
}

std::vector<RejectCase> rejectCases() {
    auto body = req("DELETE", "https://h/x");
    body.body = "data";
    // Even a loopback address gets no exemption in the general client; allowPlainHttp has to be
    // set on the request.
    auto plain = req("GET", "http://127.0.0.1:9/x");
    auto noKeys = req("GET", "https://h/");
    // The fields are access key, secret, region and service. Only the access key is empty here,
    // and only the region in the next case.
    noKeys.sigv4 = SigV4Params{"", "s", "r", "s3"};
    auto noRegion = req("GET", "https://h/");
    noRegion.sigv4 = SigV4Params{"a", "s", "", "s3"};
    auto crName = req("GET", "https://h/");
    // A line break would end the header line and let the rest of the text pass as a header of its
    // own. The name is tested with CR LF and the value with a lone LF, since either must be
    // refused.
    crName.headers["X-A\r\nX-Injected"] = "1";
    auto lfValue = req("GET", "https://h/");
    lfValue.headers["X-A"] = "1\nX-Injected: 2";
    return {
        {"lower_case_method", req("get", "https://h/"), "Unsupported HTTP method"},
        {"patch", req("PATCH", "https://h/"), "Unsupported HTTP method"},
        {"body_on_delete", body, "A request body is only sent with PUT or POST"},
        {"plain_http_to_loopback", plain,
         "Refusing an unencrypted http:// URL: plain HTTP is not enabled for this request"},
        {"ftp", req("GET", "ftp://h/x"), "Only http:// and https:// URLs are supported"},
        {"only_user_info", req("GET", "https://user@/x"), "The URL has no host"},
        {"unclosed_bracket", req("GET", "https://[::1/x"), "The URL has no host"},
        {"sign_without_keys", noKeys, "Signing was requested without an access key and secret"},
        {"sign_without_region", noRegion, "Signing was requested without a region and service"},
        {"line_break_in_header_name", crName, "A header name or value contains a line break, which is not allowed"},
        {"line_break_in_header_value", lfValue, "A header name or value contains a line break, which is not allowed"},
    };
}

void PrintTo(const RejectCase& c, std::ostream* os) {
    *os << c.name;
}

class HttpRejectTest : public ::testing::TestWithParam<RejectCase> {};

TEST_P(HttpRejectTest, RefusedBeforeAnyNetworkActivity) {
    auto client = makeCurlHttpClient();
    HttpResult r = client->perform(GetParam().request);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.cancelled);
    // This flag separates a request that was never sent from one that failed on the way, such as a
    // failed TLS handshake, where it stays false.
    EXPECT_TRUE(r.refused);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Validation, HttpRejectTest, ::testing::ValuesIn(rejectCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpClientTest, AlreadyCancelledFlagMakesNoConnection) {
    std::atomic<bool> cancel{true};
    auto r = req("GET", "HTTPS://192.0.2.1/never");  // TEST-NET: a connection attempt would hang
    // The client keeps a pointer to the flag, so the flag must outlive the call. The upper-case
    // scheme has to pass validation, or the result would be refused instead of cancelled.
    r.cancel = &cancel;
    auto start = std::chrono::steady_clock::now();
    HttpResult result = makeCurlHttpClient()->perform(r);
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.refused);
    EXPECT_TRUE(result.error.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST(HttpClientTest, PostRefusesLineBreaksAndPlainHttpToOtherHosts) {
    auto post = makeCurlHttpPost();
    PostResult r = post->post("https://h/x", "{}", {{"X-A", "1\r\nX-B: 2"}}, 1000, nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "A header name or value contains a line break, which is not allowed");
    r = post->post("http://example.com/hook", "{}", {}, 1000, nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Unsupported protocol");
}

// The connect timeout is half the total, at most 8000 ms and at least 1 ms. Integer division gives
// 15999 / 2 = 7999, and 1 / 2 = 0 is raised to 1, because curl takes 0 as a request for its own
// much longer default.
TEST(HttpClientTest, PostConnectTimeout) {
    EXPECT_EQ(postConnectTimeoutMs(20000), 8000);
    EXPECT_EQ(postConnectTimeoutMs(16000), 8000);
    EXPECT_EQ(postConnectTimeoutMs(15999), 7999);
    EXPECT_EQ(postConnectTimeoutMs(5000), 2500);
    EXPECT_EQ(postConnectTimeoutMs(1), 1);
    EXPECT_EQ(postConnectTimeoutMs(0), 1);
}

struct UrlCase {
    const char* url;
    const char* host;
    bool loopback;
};

void PrintTo(const UrlCase& c, std::ostream* os) {
    *os << c.url;
}

class UrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlTest, HostAndLoopback) {
    EXPECT_EQ(urlHost(GetParam().url), GetParam().host) << GetParam().url;
    EXPECT_EQ(isLoopbackHttpUrl(GetParam().url), GetParam().loopback) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Urls, UrlTest,
    ::testing::Values(UrlCase{"https://u:p@Mixed.Example.COM:8443/p/a?q=1#f", "Mixed.Example.COM", false},
                      UrlCase{"https://[2001:db8::1]:443/x", "2001:db8::1", false},
                      UrlCase{"http://LOCALHOST:8080/hook", "LOCALHOST", true},
                      UrlCase{"http://[::1]:9000/", "::1", true},
                      UrlCase{"http://127.0.0.1/x", "127.0.0.1", true},
                      UrlCase{"http://hooks.dev.localhost/x", "hooks.dev.localhost", true},
                      UrlCase{"http://.localhost/x", ".localhost", false},
                      UrlCase{"http://127.0.0.2/x", "127.0.0.2", false},
                      UrlCase{"https://localhost/x", "localhost", false},
                      UrlCase{"http://a@b@evil.example/x", "evil.example", false},
                      UrlCase{"http://", "", false}, UrlCase{"no scheme", "", false},
                      UrlCase{"https://h?x", "h", false}));

// Passwords ride in the user part and tokens in the query: neither may reach a log line.
TEST(HttpClientTest, UrlForLogDropsUserInformationQueryAndFragment) {
    // The query has to be cut before the @ is looked for: in "/p?@q" the @ belongs to the query.
    // Scheme case, port and path are kept, and text without a scheme still loses its query.
    const std::pair<const char*, const char*> cases[] = {
        {"https://u:pw@127.0.0.1:8443/x.zip?token=SECRET", "https://127.0.0.1:8443/x.zip"},
        {"https://a@b@host/p#frag", "https://host/p"},
        {"https://host?x=1", "https://host"},
        {"https://host/a/b", "https://host/a/b"},
        {"HTTPS://u@H/p?@q", "HTTPS://H/p"},
        {"no scheme?q", "no scheme"},
    };
    for (const auto& [url, logged] : cases) EXPECT_EQ(urlForLog(url), logged) << url;
}

} // namespace
} // namespace ovrin::http
