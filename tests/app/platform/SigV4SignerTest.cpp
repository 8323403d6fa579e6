/*
 * Checks AWS request signing against known signatures, then the canonical query, path and header
 * forms, and the date and digest helpers. A table row becomes a SigV4Input, with its body replaced
 * by a SHA-256 digest, and signSigV4 returns the signature together with the intermediate texts.
 * The shared constants are built at start-up in the order they are written, so those the table
 * uses must stay above it.
 */
#include "app/platform/SigV4Signer.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace ovrin::http {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The last two values are the region and service, which reappear in the credential scope as
// us-east-1/service.
const SigV4Params kSuiteKeys{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "us-east-1", "service"};
const Headers kBase{{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}};
// The characters that URI encoding leaves alone, so they must pass through a path or a query
// unescaped.
const std::string kUnreserved = "-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

struct SuiteCase {
    const char* name;
    const char* method;
    std::string path;
    std::string query;
    Headers headers;
    std::string body;
    const char* signature;
};

// Host goes first and the date last, with the extra headers between them. The signer has to sort
// for itself: My-Header1 is passed before X-Amz-Date but after Host, and the names differ in case.
Headers withBase(Headers extra) {
    Headers h{kBase[0]};
    h.insert(h.end(), extra.begin(), extra.end());
    h.push_back(kBase[1]);
    return h;
}

// The published AWS Signature Version 4 test suite (credentials AKIDEXAMPLE, 2015-08-30 12:36:00 UTC).
const SuiteCase kSuite[] = {
    {"get-vanilla", "GET", "/", "", kBase, "", "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
    {"get-vanilla-query-order-key-case", "GET", "/", "Param2=value2&Param1=value1", kBase, "",
     "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
    {"get-vanilla-query-unreserved", "GET", "/", kUnreserved + "=" + kUnreserved, kBase, "",
     "9c3e54bfcdf0b19771a7f523ee5669cdf59bc7cc0884027167c21bb143a40197"},
    {"get-vanilla-utf8-query", "GET", "/", "\xe1\x88\xb4=bar", kBase, "",
     "2cdec8eed098649ff3a119c94853b13c643bcf08f8b0a1d91e12c9027818dd04"},
    {"get-vanilla-empty-query-key", "GET", "/", "Param1=value1", kBase, "",
     "a67d582fa61cc504c4bae71f336f98b97f1ea3c7a6bfe1b6e45aec72011b9aeb"},
    {"get-unreserved", "GET", "/" + kUnreserved, "", kBase, "",
     "07ef7494c76fa4850883e2b006601f940f8a34d404d0cfa977f52a65bbf5f24f"},
    {"get-utf8", "GET", "/\xe1\x88\xb4", "", kBase, "",
     "8318018e0b0f223aa2bbf98705b62bb787dc9c0e678f255a891fd03141be5d85"},
    {"get-space", "GET", "/example space/", "", kBase, "",
     "652487583200325589f1fba4c7e578f72c47cb61beeca81406b39ddec1366741"},
    {"get-header-key-duplicate", "GET", "/", "",
     withBase({{"My-Header1", "value2"}, {"My-Header1", "value2"}, {"My-Header1", "value1"}}), "",
     "c9d5ea9f3f72853aea855b47ea873832890dbdd183b4468f858259531a5138ea"},
    {"get-header-value-order", "GET", "/", "",
     withBase({{"My-Header1", "value4"}, {"My-Header1", "value1"}, {"My-Header1", "value3"}, {"My-Header1", "value2"}}),
     "", "08c7e5a9acfcfeb3ab6b2185e75ce8b1deb5e634ec47601a50643f830c755c01"},
    {"get-header-value-trim", "GET", "/", "", withBase({{"My-Header1", " value1"}, {"My-Header2", " \"a   b   c\""}}),
     "", "acc3ed3afb60bb290fc8d2dd0098b9911fcaa05412b367055dee359757a9c736"},
    {"post-vanilla", "POST", "/", "", kBase, "", "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b"},
    {"post-vanilla-query", "POST", "/", "Param1=value1", kBase, "",
     "28038455d6de14eafc1f9222cf5aa6f1a96197d7deb8263271d420d138af7f11"},
    {"post-header-key-case", "POST", "/", "", {{"host", "example.amazonaws.com"}, {"x-amz-date", "20150830T123600Z"}},
     "", "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b"},
    {"post-header-key-sort", "POST", "/", "", withBase({{"My-Header1", "value1"}}), "",
     "c5410059b04c1ee005303aed430f6e6645f61f4dc9e1461ec8f8916fdf18852c"},
    {"post-header-value-case", "POST", "/", "", withBase({{"My-Header1", "VALUE1"}}), "",
     "cdbc9802e29d2942e5e10b5bccfdd67c5f22c7c4e8ae67b53629efa58b974b7d"},
    {"post-x-www-form-urlencoded", "POST", "/", "",
     {{"Content-Type", "application/x-www-form-urlencoded"}, kBase[0], kBase[1]}, "Param1=value1",
     "ff11897932ad3f4e8b18135d722051e5ac45fc38421b1da7b9d196a0fe09473a"},
};

// GoogleTest finds this by argument-dependent lookup and prints the case name; without it, a
// failure would show the struct's raw bytes.
void PrintTo(const SuiteCase& c, std::ostream* os) {
    *os << c.name;
}

class SigV4SuiteTest : public ::testing::TestWithParam<SuiteCase> {};

TEST_P(SigV4SuiteTest, MatchesThePublishedSignature) {
    const auto& c = GetParam();
    SigV4Input in{c.method, c.path, c.query, c.headers, sha256Hex(c.body), "20150830T123600Z", kSuiteKeys};
    // A wrong signature says nothing about which step went wrong, so a failure prints the
    // canonical request as well.
    EXPECT_EQ(signSigV4(in).signature, c.signature) << signSigV4(in).canonicalRequest;
}

// Test names may hold letters, digits and underscores, so "get-vanilla" is registered as
// get_vanilla.
INSTANTIATE_TEST_SUITE_P(AwsSuite, SigV4SuiteTest, ::testing::ValuesIn(kSuite), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (ch == '-') ch = '_';
    return n;
});

// The scope's date is the first eight characters of the timestamp, and the signed header names are
// lower-cased, sorted and joined with semicolons. The request is the same as get-vanilla, hence
// the same signature.
TEST(SigV4SignerTest, AuthorizationNamesScopeAndSignedHeaders) {
    SigV4Input in{"GET", "/", "", kBase, sha256Hex(""), "20150830T123600Z", kSuiteKeys};
    EXPECT_EQ(signSigV4(in).authorization,
              "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
              "SignedHeaders=host;x-amz-date, "
              "Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
}

// The forms storage servers expect and that a generic signer gets wrong.
TEST(SigV4SignerTest, StorageCanonicalForms) {
    // A key without a value still gets its equals sign.
    EXPECT_EQ(canonicalQuery("uploads"), "uploads=");
    EXPECT_EQ(canonicalQuery("uploads="), "uploads=");
    // Parameters are sorted, so the bare "a" moves to the front, and the escape %2f is rewritten
    // with upper-case digits.
    EXPECT_EQ(canonicalQuery("prefix=a%2fb&delimiter=%2F&list-type=2&a"), "a=&delimiter=%2F&list-type=2&prefix=a%2Fb");
    // A plus sign is a literal plus here and becomes %2B; reading it as a space, as form decoding
    // does, would sign a different upload id.
    EXPECT_EQ(canonicalQuery("partNumber=2&uploadId=x+y%20z"), "partNumber=2&uploadId=x%2By%20z");
    EXPECT_EQ(canonicalQuery(""), "");
    EXPECT_EQ(canonicalUri(""), "/");
    // Dot segments stay, because an object key may contain them and a shortened path would name
    // another object.
    EXPECT_EQ(canonicalUri("/bucket/a/../b/./c"), "/bucket/a/../b/./c");
    // Existing escapes are not escaped a second time; their hex digits just become upper case.
    EXPECT_EQ(canonicalUri("/bucket/with%20space/%e2%82%ac"), "/bucket/with%20space/%E2%82%AC");
    // A percent sign without two hex digits after it is data, so it is escaped itself.
    EXPECT_EQ(canonicalUri("/bucket/100%"), "/bucket/100%25");

    SigV4Input in{"PUT", "/b/k", "partNumber=1&uploadId=u",
                  {{"x-amz-copy-source-range", "bytes=0-9"}, {"x-amz-copy-source", "/src/k"}, {"Host", "h"}},
                  "UNSIGNED-PAYLOAD", "20240101T000000Z", kSuiteKeys};
    // The shorter name comes first because names are compared on their own. Sorting whole
    // "name:value" lines would reverse the two, as a hyphen orders before a colon.
    EXPECT_EQ(signSigV4(in).signedHeaders, "host;x-amz-copy-source;x-amz-copy-source-range");
}

TEST(SigV4SignerTest, DigestAndDate) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(amzDate(1440938160), "20150830T123600Z");
}

// A file's digest equals the digest of its bytes, across the 8192-byte pieces it is read in; a missing file has none.
TEST(SigV4SignerTest, FileDigestMatchesTheDigestOfItsBytes) {
    const std::string path = ::testing::TempDir() + "ovrin-sha256-file-test";
    // The sizes cover no data, one byte below, at and above a piece, and several pieces with a
    // remainder: 100000 is 12 times 8192 plus 1696.
    for (size_t size : {size_t{0}, size_t{8191}, size_t{8192}, size_t{8193}, size_t{100000}}) {
        std::string bytes(size, '\0');
        // Since 31 is odd, the pattern runs through all 256 byte values, NUL included, before it
        // repeats.
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 + 7);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        EXPECT_EQ(sha256FileHex(path), sha256Hex(bytes)) << size;
    }
    std::remove(path.c_str());
    // A missing file gives an empty string, unlike an empty file, whose digest is 64 hex digits.
    EXPECT_EQ(sha256FileHex(path), "");
}

// The digests of RFC 1321's test inputs, in the Base64 a Content-MD5 header carries; a NUL byte is data.
TEST(SigV4SignerTest, ContentMd5IsTheBase64OfTheDigest) {
    EXPECT_EQ(contentMd5Base64(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
    EXPECT_EQ(contentMd5Base64("abc"), "kAFQmDzST7DWlj99KOF/cg==");
    // The explicit length keeps the NUL and the b; built from the literal alone, the view would
    // end after the a.
    EXPECT_EQ(contentMd5Base64(std::string_view("a\0b", 3)), "cDUPYCe843E/a3ZHMIQwmw==");
}

} // namespace
} // namespace ovrin::http
