#include <gtest/gtest.h>

#include "s3/ui/S3ConnectionChecks.h"

namespace ovrin {
namespace {

S3ConnectionDef usable() {
    S3ConnectionDef c;
    c.name = "Release bucket";
    c.endpointUrl = "https://s3.example.net";
    c.accessKeyId = "AKIA";
    return c;
}

struct EndpointCase {
    const char* url;
    const char* expected;  // the blocking sentence, empty when the endpoint is accepted
};

TEST(S3ConnectionChecks, EndpointGetsTheFirstProblemThatApplies) {
    const EndpointCase cases[] = {
        {"", "Enter the store's endpoint URL."},
        {" \t", "Enter the store's endpoint URL."},
        {" https://a.example", "The endpoint must start with https:// or http://."},
        {"ftp://a.example", "The endpoint must start with https:// or http://."},
        {"HTTPS://<account_id>.example", "Replace the placeholder in the endpoint with your own value."},
        {"https://key:secret@a.example", "Do not put credentials in the endpoint URL; use the key fields."},
        {"https://", "The endpoint has no host name."},
        {"https://a.example/bucket", "Enter only the host, without a bucket, path or query after it."},
        {"https://a.example?x=1", "Enter only the host, without a bucket, path or query after it."},
        {"https://a.example//", "Enter only the host, without a bucket, path or query after it."},
        {"https://a.example/", ""},
        {"http://127.0.0.1:9000", ""},
    };
    for (const auto& c : cases) {
        S3ConnectionDef def = usable();
        def.endpointUrl = c.url;
        std::string blocking;
        for (const auto& issue : validateS3Connection(def))
            if (issue.blocking && issue.field == "endpointUrl") blocking = issue.message;
        EXPECT_EQ(blocking, c.expected) << c.url;
        EXPECT_EQ(s3ConnectionIsValid(def), std::string(c.expected).empty()) << c.url;
    }
}

TEST(S3ConnectionChecks, FindingsComeInFormOrderAndWarningsDoNotBlock) {
    S3ConnectionDef def;
    def.name = " ";
    def.endpointUrl = "HTTP://minio.local";
    def.region = "";
    def.addressingStyle = "Path";
    def.accessKeyId = "\t";
    const auto issues = validateS3Connection(def);
    ASSERT_EQ(issues.size(), 5u);
    EXPECT_EQ(issues[0].field, "name");
    EXPECT_EQ(issues[1].field, "region");
    EXPECT_EQ(issues[2].message, "Addressing must be auto, path or virtual.");
    EXPECT_EQ(issues[3].field, "accessKeyId");
    EXPECT_EQ(issues[4].field, "endpointUrl");
    EXPECT_FALSE(issues[4].blocking);
    EXPECT_TRUE(startsWithHttpScheme(def));

    S3ConnectionDef unverified = usable();
    unverified.tlsVerify = false;
    const auto warnings = validateS3Connection(unverified);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].field, "tlsVerify");
    EXPECT_TRUE(s3ConnectionIsValid(unverified));
}

} // namespace
} // namespace ovrin
