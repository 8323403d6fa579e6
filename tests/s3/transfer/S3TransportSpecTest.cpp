#include "s3/transfer/S3TransferTransport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace ovrin::s3 {
namespace {

constexpr uint64_t kMiB = 1048576;
const std::string kSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";

S3ClientConfig connection() {
    S3ClientConfig c;
    c.endpointUrl = "https://s3.example.net";
    c.region = "eu-central-1";
    c.addressingStyle = Path;
    c.accessKeyId = "AKIAEXAMPLE";
    c.secretKey = kSecret;
    c.tlsVerify = true;
    c.caBundlePath = "/etc/ssl/ca.pem";
    c.maxRetries = 5;
    c.baseDelayMs = 100;
    c.maxDelayMs = 1000;
    return c;
}

bool isLowerHex(const std::string& text) {
    return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(S3TransportSpec, CarriesTheWholeConfigurationAndAKeyOfIdAndDigest) {
    const TransportSpec spec = makeS3TransportSpec(7, connection(), 64 * kMiB);
    EXPECT_EQ(spec.kind, "s3");
    ASSERT_EQ(spec.key.rfind("s3:7:", 0), 0u) << spec.key;
    const std::string digest = spec.key.substr(5);
    EXPECT_EQ(digest.size(), 64u);
    EXPECT_TRUE(isLowerHex(digest)) << spec.key;
    EXPECT_EQ(spec.key.find(kSecret), std::string::npos);

    ASSERT_TRUE(spec.config);
    const auto& config = *std::static_pointer_cast<const S3TransferConfig>(spec.config);
    EXPECT_EQ(config.endpointUrl, "https://s3.example.net");
    EXPECT_EQ(config.region, "eu-central-1");
    EXPECT_EQ(config.addressingStyle, Path);
    EXPECT_EQ(config.accessKeyId, "AKIAEXAMPLE");
    EXPECT_EQ(config.secretKey, kSecret);
    EXPECT_EQ(config.caBundlePath, "/etc/ssl/ca.pem");
    EXPECT_EQ(config.maxRetries, 5);
    EXPECT_EQ(config.baseDelayMs, 100);
    EXPECT_EQ(config.maxDelayMs, 1000);
    EXPECT_EQ(config.partSize, 64 * kMiB);

    // The same connection gives the same key, so its jobs share a transport.
    EXPECT_EQ(makeS3TransportSpec(7, connection(), 64 * kMiB).key, spec.key);
}

TEST(S3TransportSpec, RaisesASmallPartSizeToTheStoresMinimum) {
    const TransportSpec tiny = makeS3TransportSpec(7, connection(), 1);
    const TransportSpec five = makeS3TransportSpec(7, connection(), 5 * kMiB);
    EXPECT_EQ(std::static_pointer_cast<const S3TransferConfig>(tiny.config)->partSize, 5 * kMiB);
    EXPECT_EQ(tiny.key, five.key);
    EXPECT_NE(five.key, makeS3TransportSpec(7, connection(), 16 * kMiB).key);
}

struct EditCase {
    const char* name;
    std::function<void(S3ClientConfig&)> edit;
};

class S3TransportKeyTest : public ::testing::TestWithParam<EditCase> {};

// A worker reuses its transport for every job whose key equals its own: an edited connection must never match the
// transport made for its old form, or files go to the old account, or without certificate checks.
TEST_P(S3TransportKeyTest, ChangesWithEveryFieldThatDecidesWhereRequestsGo) {
    S3ClientConfig edited = connection();
    GetParam().edit(edited);
    const std::string before = makeS3TransportSpec(7, connection(), 16 * kMiB).key;
    const std::string after = makeS3TransportSpec(7, edited, 16 * kMiB).key;
    EXPECT_NE(before, after) << GetParam().name;
    EXPECT_EQ(after.rfind("s3:7:", 0), 0u);
    EXPECT_EQ(after.find(edited.secretKey), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    S3TransportSpec, S3TransportKeyTest,
    ::testing::Values(EditCase{"endpoint", [](S3ClientConfig& c) { c.endpointUrl = "https://s3.example.org"; }},
                      EditCase{"region", [](S3ClientConfig& c) { c.region = "us-east-1"; }},
                      EditCase{"addressing", [](S3ClientConfig& c) { c.addressingStyle = VirtualHosted; }},
                      EditCase{"access_key", [](S3ClientConfig& c) { c.accessKeyId = "AKIAOTHER"; }},
                      EditCase{"secret", [](S3ClientConfig& c) { c.secretKey = "another secret"; }},
                      EditCase{"tls_verify", [](S3ClientConfig& c) { c.tlsVerify = false; }},
                      EditCase{"ca_bundle", [](S3ClientConfig& c) { c.caBundlePath = ""; }},
                      // Fields run together must not read as another configuration.
                      EditCase{"shifted_field_boundary",
                               [](S3ClientConfig& c) {
                                   c.endpointUrl += "e";
                                   c.region = c.region.substr(1);
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(S3TransportSpec, KeepsConnectionsApartAndPartSizesApart) {
    EXPECT_NE(makeS3TransportSpec(7, connection(), 16 * kMiB).key, makeS3TransportSpec(8, connection(), 16 * kMiB).key);
    EXPECT_NE(makeS3TransportSpec(7, connection(), 16 * kMiB).key, makeS3TransportSpec(7, connection(), 32 * kMiB).key);
    // 7 and 70 must not meet through the text that follows the id.
    EXPECT_EQ(makeS3TransportSpec(70, connection(), 16 * kMiB).key.rfind("s3:70:", 0), 0u);
}

struct TypeCase {
    std::string path;
    std::string type;
};

class ContentTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(ContentTypeTest, FollowsTheFileNamesExtension) {
    EXPECT_EQ(contentTypeForPath(GetParam().path), GetParam().type) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(S3TransportSpec, ContentTypeTest,
                         ::testing::Values(TypeCase{"/home/a/photo.JPEG", "image/jpeg"},
                                           TypeCase{"a.tar.gz", "application/gzip"},
                                           TypeCase{"site/index.html", "text/html"},
                                           TypeCase{"font.woff2", "font/woff2"},
                                           TypeCase{"C:\\Users\\a\\logo.Svg", "image/svg+xml"},
                                           TypeCase{"README", ""},
                                           TypeCase{"/home/a/.gitignore", ""},
                                           TypeCase{"/home/a.d/README", ""},
                                           TypeCase{"name.", ""},
                                           TypeCase{"..", ""},
                                           TypeCase{"data.bin", ""}));

} // namespace
} // namespace ovrin::s3
