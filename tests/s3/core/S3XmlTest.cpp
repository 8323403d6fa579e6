/*
 * Pins down the S3 XML layer from both sides: the two builders are compared byte for byte with
 * expected request bodies, and the parsers are fed literal responses whose decoded fields are
 * checked. A parser result is tested for presence first, because an absent result means the wrong
 * document while a present one may still hold empty fields or lists. Table-driven suites pass each
 * row through a parameterised fixture for rejected documents, key decoding, flags and dates. The
 * last tests call the small value readers directly, where their limits are easier to see than
 * through a whole document.
 */
#include "s3/core/S3Xml.h"

#include <gtest/gtest.h>

namespace ovrin::s3 {
namespace {

// Tags go in bare and come out quoted, the reverse of what parseETagResult does. The exact
// comparison also means that an XML declaration, indentation or a newline would fail here.
TEST(S3XmlBodyTest, CompletionListsPartsInOrderWithQuotedTagsAndNoFormatting) {
    EXPECT_EQ(buildCompleteMultipartUploadXml({{1, "abc"}, {2, "def"}}),
              "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>\"abc\"</ETag></Part>"
              "<Part><PartNumber>2</PartNumber><ETag>\"def\"</ETag></Part></CompleteMultipartUpload>");
}

// An empty version string leaves out the VersionId element instead of writing an empty one. In
// element text the characters <, & and > are escaped, but a double quote stays as it is.
TEST(S3XmlBodyTest, DeleteIsQuietAndNamesAVersionOnlyWhenGiven) {
    EXPECT_EQ(buildDeleteXml({}), "<Delete><Quiet>true</Quiet></Delete>");
    EXPECT_EQ(buildDeleteXml({{"a<&>\"b", ""}, {"c", "v1"}}),
              "<Delete><Quiet>true</Quiet><Object><Key>a&lt;&amp;&gt;\"b</Key></Object>"
              "<Object><Key>c</Key><VersionId>v1</VersionId></Object></Delete>");
}

TEST(S3XmlBodyTest, KeysSurviveTheTripThroughTheLibrary) {
    // Each piece is a trap: multi-byte UTF-8, a plus and %2F that URL decoding would change, a
    // CDATA end mark, and a literal &amp; that must be escaped again so that it does not come back
    // as a bare ampersand.
    const std::string key = "dir/\xC3\xA9t\xC3\xA9 a+b%2F]]>&amp;<x>.txt";
    std::string body = buildDeleteXml({{key, ""}});
    // The store names a failed key with the text it received: reading that back must give the same bytes.
    const std::string head = "<Delete><Quiet>true</Quiet><Object>", tail = "</Object></Delete>";
    // The head check comes first because it proves the body is at least as long as head, which is
    // longer than tail, so the size subtraction on the next line cannot wrap.
    ASSERT_EQ(body.rfind(head, 0), 0u) << body;
    ASSERT_EQ(body.substr(body.size() - tail.size()), tail) << body;
    // Only the Key element is left after cutting both ends, still escaped exactly as the builder
    // wrote it, and it is wrapped as a failure entry for the parser.
    body = "<DeleteResult><Error>" + body.substr(head.size(), body.size() - head.size() - tail.size()) +
           "</Error></DeleteResult>";
    auto errors = parseDeleteResult(body);
    ASSERT_TRUE(errors);
    ASSERT_EQ(errors->size(), 1u);
    EXPECT_EQ((*errors)[0].key, key);
}

// Every parser rejects what is not its document, whatever the reason.
struct NotTheDocumentCase {
    // Becomes the suffix of the test name, so it must be unique and use only letters, digits and
    // underscores.
    const char* name;
    // A std::string and not a char pointer, so that a body can carry a NUL byte.
    std::string body;
};

class S3XmlNotTheDocumentTest : public ::testing::TestWithParam<NotTheDocumentCase> {};

// Every row runs through all eight parsers, so a row must be invalid for each of them; a
// well-formed Error document, for example, cannot be listed here.
TEST_P(S3XmlNotTheDocumentTest, GivesNothing) {
    const std::string& body = GetParam().body;
    EXPECT_FALSE(parseErrorXml(body));
    EXPECT_FALSE(parseDeleteResult(body));
    EXPECT_FALSE(parseETagResult(body, "CopyObjectResult"));
    EXPECT_FALSE(parseInitiateMultipartUpload(body));
    EXPECT_FALSE(parseListAllMyBuckets(body));
    EXPECT_FALSE(parseListBucketResult(body));
    EXPECT_FALSE(parseListVersions(body));
    EXPECT_FALSE(parseListMultipartUploads(body));
}

// The other_root row holds Code and ETag, so it is the root name that gets it rejected, not a lack
// of fields. A prefixed root does not match, and a matching element deeper down is not searched
// for. The nul_bytes row passes its length of 9, since the string would otherwise end after "<Er".
INSTANTIATE_TEST_SUITE_P(
    S3Xml, S3XmlNotTheDocumentTest,
    ::testing::Values(NotTheDocumentCase{"empty", ""}, NotTheDocumentCase{"plain_text", "Service Unavailable"},
                      NotTheDocumentCase{"html_page", "<html><body><h1>502 Bad Gateway</h1></body></html>"},
                      NotTheDocumentCase{"other_root", "<Whatever><Code>x</Code><ETag>e</ETag></Whatever>"},
                      NotTheDocumentCase{"unclosed", "<Error><Code>NoSuchKey</Code>"},
                      NotTheDocumentCase{"prefixed_root", "<s3:Error xmlns:s3=\"urn:x\"><Code>x</Code></s3:Error>"},
                      NotTheDocumentCase{"nested_root", "<Outer><Error><Code>x</Code></Error></Outer>"},
                      NotTheDocumentCase{"nul_bytes", std::string("<Er\0ror/>", 9)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(S3XmlParseTest, ErrorDocumentReadsItsFourFieldsAndToleratesMissingOnes) {
    auto full = parseErrorXml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>AuthorizationHeaderMalformed</Code>"
                              "<Message>The region 'us-east-1' is wrong</Message><Region>eu-west-1</Region>"
                              "<RequestId>R1</RequestId><HostId>h</HostId></Error>");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->code, "AuthorizationHeaderMalformed");
    EXPECT_EQ(full->message, "The region 'us-east-1' is wrong");
    EXPECT_EQ(full->requestId, "R1");
    EXPECT_EQ(full->region, "eu-west-1");

    // A default namespace on the root does not change its name, so it is accepted, unlike the
    // prefixed root above.
    auto onlyCode = parseErrorXml("<Error xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Code>NoSuchKey</Code></Error>");
    ASSERT_TRUE(onlyCode);
    EXPECT_EQ(onlyCode->code, "NoSuchKey");
    EXPECT_EQ(onlyCode->message, "");
    EXPECT_EQ(onlyCode->requestId, "");
    EXPECT_EQ(onlyCode->region, "");

    // A comment ahead of the root is skipped, and CDATA counts as text with its < and & taken
    // literally.
    auto cdata = parseErrorXml("<!-- note --><Error><Message><![CDATA[a < b & c]]></Message></Error>");
    ASSERT_TRUE(cdata);
    EXPECT_EQ(cdata->message, "a < b & c");
    // The root alone is enough: the result is present even though it has no fields.
    EXPECT_TRUE(parseErrorXml("<Error/>"));
}

// Deleted entries are passed over, and an Error with only a Key is still reported, with the other
// fields empty.
TEST(S3XmlParseTest, DeleteResultReadsOnlyTheFailures) {
    auto errors = parseDeleteResult("<DeleteResult><Deleted><Key>ok</Key></Deleted>"
                                    "<Error><Key>a%2Fb</Key><VersionId>v</VersionId><Code>AccessDenied</Code>"
                                    "<Message>Access Denied</Message></Error><Error><Key>c</Key></Error></DeleteResult>");
    ASSERT_TRUE(errors);
    ASSERT_EQ(errors->size(), 2u);
    EXPECT_EQ((*errors)[0].key, "a%2Fb");  // never decoded
    EXPECT_EQ((*errors)[0].versionId, "v");
    EXPECT_EQ((*errors)[0].code, "AccessDenied");
    EXPECT_EQ((*errors)[0].message, "Access Denied");
    EXPECT_EQ((*errors)[1].key, "c");
    EXPECT_EQ((*errors)[1].code, "");

    // A present but empty list means that nothing failed, which callers must keep apart from an
    // absent result.
    auto none = parseDeleteResult("<DeleteResult><Deleted><Key>ok</Key></Deleted></DeleteResult>");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

// The caller names the root it expects, because several responses carry an ETag in the same shape.
TEST(S3XmlParseTest, EntityTagAndUploadIdNeedTheirRootAndAValue) {
    EXPECT_EQ(parseETagResult("<CopyObjectResult><ETag>\"abc\"</ETag></CopyObjectResult>", "CopyObjectResult"), "abc");
    // Entities are resolved before the quotes are stripped, so &quot;p&quot; first becomes "p" in
    // quotes and then p.
    EXPECT_EQ(parseETagResult("<CopyPartResult><ETag>&quot;p&quot;</ETag></CopyPartResult>", "CopyPartResult"), "p");
    EXPECT_EQ(parseETagResult("<CompleteMultipartUploadResult><ETag>\"3858f-2\"</ETag></CompleteMultipartUploadResult>",
                              "CompleteMultipartUploadResult"),
              "3858f-2");
    // The document is valid but belongs to another operation, so the tag in it must not be used.
    EXPECT_FALSE(parseETagResult("<CopyObjectResult><ETag>\"abc\"</ETag></CopyObjectResult>", "CopyPartResult"));
    // Two quotes strip down to nothing, and an empty tag counts as no result, just like a missing
    // one.
    EXPECT_FALSE(parseETagResult("<CopyObjectResult><ETag>\"\"</ETag></CopyObjectResult>", "CopyObjectResult"));
    EXPECT_FALSE(parseETagResult("<CopyObjectResult/>", "CopyObjectResult"));

    EXPECT_EQ(parseInitiateMultipartUpload("<InitiateMultipartUploadResult><Bucket>b</Bucket><Key>k</Key>"
                                           "<UploadId>a/b+c</UploadId></InitiateMultipartUploadResult>"),
              "a/b+c");
    // An empty UploadId is a failure and not an empty string.
    EXPECT_FALSE(parseInitiateMultipartUpload("<InitiateMultipartUploadResult><UploadId/></InitiateMultipartUploadResult>"));
}

// Three entries give two buckets. Only a missing name drops an entry; the unreadable date
// "yesterday" keeps its bucket and reads as 0.
TEST(S3XmlParseTest, BucketsSkipNamelessEntries) {
    auto buckets = parseListAllMyBuckets(
        "<ListAllMyBucketsResult><Owner><ID>o</ID></Owner><Buckets>"
        "<Bucket><Name>one</Name><CreationDate>2024-01-01T10:00:00.000Z</CreationDate></Bucket>"
        "<Bucket><CreationDate>2024-01-01T10:00:00.000Z</CreationDate></Bucket>"
        "<Bucket><Name>two</Name><CreationDate>yesterday</CreationDate></Bucket></Buckets></ListAllMyBucketsResult>");
    ASSERT_TRUE(buckets);
    ASSERT_EQ(buckets->size(), 2u);
    EXPECT_EQ((*buckets)[0].name, "one");
    EXPECT_EQ((*buckets)[0].creationDate, 1704103200);
    EXPECT_EQ((*buckets)[1].name, "two");
    EXPECT_EQ((*buckets)[1].creationDate, 0);

    // A missing Buckets element is an account with no buckets, not a parse failure.
    auto none = parseListAllMyBuckets("<ListAllMyBucketsResult><Owner/></ListAllMyBucketsResult>");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

// Mixes good and odd entries on one page: the size 12abc reads as 12, the Contents without a Key
// stays in the list, but the empty common prefix is dropped, leaving one.
TEST(S3XmlParseTest, ObjectListingReadsEntriesPrefixesAndPaging) {
    auto page = parseListBucketResult(
        "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>b</Name><Prefix>a/</Prefix>"
        "<KeyCount>3</KeyCount><EncodingType>url</EncodingType><IsTruncated>true</IsTruncated>"
        "<Contents><Key>a%2Fb+c.txt</Key><LastModified>2024-02-29T23:59:60.000Z</LastModified>"
        "<ETag>&quot;e1&quot;</ETag><Size>12abc</Size><StorageClass>STANDARD</StorageClass></Contents>"
        "<Contents><Size>7</Size></Contents>"
        "<CommonPrefixes><Prefix>a%2Fsub%2F</Prefix></CommonPrefixes><CommonPrefixes><Prefix/></CommonPrefixes>"
        "<NextContinuationToken>t%2F+1</NextContinuationToken></ListBucketResult>");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->objects.size(), 2u);
    EXPECT_EQ(page->objects[0].key, "a/b c.txt");
    EXPECT_EQ(page->objects[0].size, 12u);
    EXPECT_EQ(page->objects[0].lastModified, 1709251200);  // the leap second rolls into March
    EXPECT_EQ(page->objects[0].etag, "e1");
    EXPECT_EQ(page->objects[0].storageClass, "STANDARD");
    EXPECT_EQ(page->objects[1].key, "");  // a keyless entry is still an entry
    EXPECT_EQ(page->objects[1].size, 7u);
    EXPECT_EQ(page->commonPrefixes, std::vector<std::string>{"a/sub/"});
    EXPECT_TRUE(page->isTruncated);
    EXPECT_EQ(page->nextContinuationToken, "t%2F+1");  // tokens are opaque
}

struct KeyCase {
    const char* name;
    const char* encodingType;  // nullptr: no EncodingType element
    // Pasted into the document as it stands, so XML special characters must already be escaped
    // here.
    const char* rawKey;
    const char* key;
};

class S3XmlKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(S3XmlKeyTest, KeysAreDecodedOnlyWhenTheStoreSaysSo) {
    const auto& c = GetParam();
    // The null check is needed because appending a null char pointer to a string is undefined.
    const std::string encoding = c.encodingType ? std::string("<EncodingType>") + c.encodingType + "</EncodingType>" : "";
    auto page = parseListBucketResult("<ListBucketResult>" + encoding + "<Contents><Key>" + c.rawKey +
                                      "</Key></Contents></ListBucketResult>");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->objects.size(), 1u);
    EXPECT_EQ(page->objects[0].key, c.key);
}

// The type is matched case-sensitively, so URL leaves the key alone. A broken escape stays as text
// and decoding goes on after it: %zz%41 gives %zzA. In the last row the XML entity is resolved,
// giving a&b.
INSTANTIATE_TEST_SUITE_P(S3Xml, S3XmlKeyTest,
                         ::testing::Values(KeyCase{"url", "url", "a%2Fb+c.txt", "a/b c.txt"},
                                           KeyCase{"absent", nullptr, "a%2Fb+c.txt", "a%2Fb+c.txt"},
                                           KeyCase{"other_case", "URL", "a%2Fb+c.txt", "a%2Fb+c.txt"},
                                           KeyCase{"trailing_half_escape", "url", "x%4", "x%4"},
                                           KeyCase{"lone_percent", "url", "100%", "100%"},
                                           KeyCase{"not_hex", "url", "%zz%41", "%zzA"},
                                           KeyCase{"utf8", "url", "%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9"},
                                           KeyCase{"escaped_entity", "url", "a&amp;b", "a&b"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FlagCase {
    const char* text;
    bool value;
};

class S3XmlFlagTest : public ::testing::TestWithParam<FlagCase> {};

// The same rule must hold for all three listings, since a wrong flag would end paging early or ask
// for a page that is not there.
TEST_P(S3XmlFlagTest, OnlyLowerCaseTrueIsTrue) {
    const auto& c = GetParam();
    const std::string flag = std::string("<IsTruncated>") + c.text + "</IsTruncated>";
    EXPECT_EQ(parseListBucketResult("<ListBucketResult>" + flag + "</ListBucketResult>")->isTruncated, c.value);
    EXPECT_EQ(parseListVersions("<ListVersionsResult>" + flag + "</ListVersionsResult>")->isTruncated, c.value);
    EXPECT_EQ(parseListMultipartUploads("<ListMultipartUploadsResult>" + flag + "</ListMultipartUploadsResult>")->isTruncated,
              c.value);
}

// Text is compared whole, with no trimming and no case folding, so even 1 is false. There is no
// name generator because values such as the empty string cannot be test names.
INSTANTIATE_TEST_SUITE_P(S3Xml, S3XmlFlagTest,
                         ::testing::Values(FlagCase{"true", true}, FlagCase{"True", false}, FlagCase{"1", false},
                                           FlagCase{" true", false}, FlagCase{"", false}, FlagCase{"false", false}));

// The marker comes first in the document and must come first in the result, so both kinds share
// one list. The Unknown element has a Key but adds no entry.
TEST(S3XmlParseTest, VersionsKeepDocumentOrderOfVersionsAndMarkers) {
    auto page = parseListVersions(
        "<ListVersionsResult><EncodingType>url</EncodingType><Name>b</Name>"
        "<DeleteMarker><Key>a%20b</Key><VersionId>m%2F1</VersionId><IsLatest>true</IsLatest><Size>99</Size>"
        "<LastModified>2024-01-01T10:00:00Z</LastModified></DeleteMarker>"
        "<Version><Key>a%20b</Key><VersionId>v2</VersionId><IsLatest>false</IsLatest><Size>5</Size>"
        "<ETag>\"e\"</ETag></Version>"
        "<CommonPrefixes><Prefix>d%2F</Prefix></CommonPrefixes>"
        "<Unknown><Key>x</Key></Unknown>"
        "<IsTruncated>true</IsTruncated><NextKeyMarker>k%2B</NextKeyMarker>"
        "<NextVersionIdMarker>v%2B</NextVersionIdMarker></ListVersionsResult>");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->versions.size(), 2u);
    EXPECT_TRUE(page->versions[0].isDeleteMarker);
    EXPECT_EQ(page->versions[0].key, "a b");
    EXPECT_EQ(page->versions[0].versionId, "m%2F1");
    EXPECT_TRUE(page->versions[0].isLatest);
    EXPECT_EQ(page->versions[0].size, 0u);  // a marker has no size, whatever it claims
    EXPECT_EQ(page->versions[0].lastModified, 1704103200);
    EXPECT_FALSE(page->versions[1].isDeleteMarker);
    EXPECT_FALSE(page->versions[1].isLatest);
    EXPECT_EQ(page->versions[1].size, 5u);
    EXPECT_EQ(page->versions[1].etag, "e");
    EXPECT_EQ(page->commonPrefixes, std::vector<std::string>{"d/"});
    EXPECT_TRUE(page->isTruncated);
    // The key marker is a key and is URL-decoded like one, k%2B to k+, while the version marker is
    // returned untouched.
    EXPECT_EQ(page->nextKeyMarker, "k+");
    EXPECT_EQ(page->nextVersionIdMarker, "v%2B");
}

// An upload without an id is dropped, unlike a keyless object in a listing. Keys and the key
// marker are decoded; upload ids and their marker are not.
TEST(S3XmlParseTest, UploadsSkipEntriesWithoutAnId) {
    auto page = parseListMultipartUploads(
        "<ListMultipartUploadsResult><EncodingType>url</EncodingType>"
        "<Upload><Key>big%2Ffile</Key><UploadId>u%2F1</UploadId><Initiated>2024-01-01T10:00:00.000Z</Initiated></Upload>"
        "<Upload><Key>lost</Key></Upload>"
        "<IsTruncated>false</IsTruncated><NextKeyMarker>big%2Ffile</NextKeyMarker>"
        "<NextUploadIdMarker>u%2F1</NextUploadIdMarker></ListMultipartUploadsResult>");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->uploads.size(), 1u);
    EXPECT_EQ(page->uploads[0].key, "big/file");
    EXPECT_EQ(page->uploads[0].uploadId, "u%2F1");
    EXPECT_EQ(page->uploads[0].initiated, 1704103200);
    EXPECT_FALSE(page->isTruncated);
    EXPECT_EQ(page->nextKeyMarker, "big/file");
    EXPECT_EQ(page->nextUploadIdMarker, "u%2F1");
}

// Shared by both date suites. Seconds count from the Unix epoch, and 0 also stands for unreadable
// text, so the two cannot be told apart.
struct TimeCase {
    const char* text;
    int64_t seconds;
};

class S3XmlIsoTimeTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(S3XmlIsoTimeTest, ReadsOnlyRealCivilTimes) {
    EXPECT_EQ(parseIsoTimestamp(GetParam().text), GetParam().seconds) << GetParam().text;
}

// Second 60 rolls over but 61 fails. Of the century years, 2000 has a 29 February and 2100 does
// not. Times before 1970 give 0, not a negative number. The offset +05:00 is ignored, giving the
// same value as Z. The separator may be T or a space, but not a lower-case t. The year 9999 row
// needs more than 32 bits.
INSTANTIATE_TEST_SUITE_P(
    S3Xml, S3XmlIsoTimeTest,
    ::testing::Values(TimeCase{"2024-02-29T23:59:60.000Z", 1709251200}, TimeCase{"2023-02-29T00:00:00Z", 0},
                      TimeCase{"2000-02-29T12:00:00Z", 951825600}, TimeCase{"2100-02-29T00:00:00Z", 0},
                      TimeCase{"2100-03-01T00:00:00Z", 4107542400}, TimeCase{"1969-12-31T23:59:59Z", 0},
                      TimeCase{"1970-01-01T00:00:00Z", 0}, TimeCase{"2024-01-01 10:00:00", 1704103200},
                      TimeCase{"2024-01-01T10:00:00+05:00", 1704103200}, TimeCase{"2024-1-01T00:00:00Z", 0},
                      TimeCase{"2024-01-01T10:00:0", 0}, TimeCase{"2024-01-01t10:00:00Z", 0},
                      TimeCase{"2024-13-01T00:00:00Z", 0}, TimeCase{"2024-04-31T00:00:00Z", 0},
                      TimeCase{"2024-01-00T00:00:00Z", 0}, TimeCase{"2024-01-01T24:00:00Z", 0},
                      TimeCase{"2024-01-01T23:60:00Z", 0}, TimeCase{"2024-01-01T23:59:61Z", 0},
                      TimeCase{"2024-01-01T-1:00:00Z", 0}, TimeCase{"9999-12-31T23:59:59Z", 253402300799},
                      TimeCase{"", 0}));

class S3XmlHttpDateTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(S3XmlHttpDateTest, ReadsOnlyTheFixedLengthForm) {
    EXPECT_EQ(parseHttpDate(GetParam().text), GetParam().seconds) << GetParam().text;
}

// The weekday is not checked and the zone may be missing, as the Xyz row shows, but month names
// are case-sensitive. The two older HTTP date layouts give 0, as does a text one character short
// of its seconds. Day limits and the leap second work as in the ISO suite.
INSTANTIATE_TEST_SUITE_P(S3Xml, S3XmlHttpDateTest,
                         ::testing::Values(TimeCase{"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
                                           TimeCase{"Xyz, 06 Nov 1994 08:49:37", 784111777},
                                           TimeCase{"Sun, 06 nov 1994 08:49:37 GMT", 0},
                                           TimeCase{"Sunday, 06-Nov-94 08:49:37 GMT", 0},
                                           TimeCase{"Sun Nov  6 08:49:37 1994", 0},
                                           TimeCase{"Sun, 31 Nov 1994 08:49:37 GMT", 0},
                                           TimeCase{"Thu, 29 Feb 2024 23:59:60 GMT", 1709251200},
                                           TimeCase{"Sun, 06 Nov 1994 08:49:3", 0}, TimeCase{", ", 0},
                                           TimeCase{"", 0}));

// Quotes go only when both ends have one and they are two separate characters, so a lone quote
// stays. A weak tag starts with W and is left whole.
TEST(S3XmlValueTest, EntityTagsLoseOnePairOfQuotes) {
    EXPECT_EQ(stripETagQuotes("\"abc\""), "abc");
    EXPECT_EQ(stripETagQuotes("\"\"abc\"\""), "\"abc\"");
    EXPECT_EQ(stripETagQuotes("\""), "\"");
    EXPECT_EQ(stripETagQuotes("\"\""), "");
    EXPECT_EQ(stripETagQuotes("W/\"abc\""), "W/\"abc\"");
    EXPECT_EQ(stripETagQuotes("\"abc"), "\"abc");
}

// Reading stops at the first non-digit, so a leading space or minus gives 0. The largest 64-bit
// value is accepted, and one more gives 0 instead of wrapping or being clamped.
TEST(S3XmlValueTest, SizesReadLeadingDigitsAndRejectOverflow) {
    EXPECT_EQ(parseDecimalU64("12abc"), 12u);
    EXPECT_EQ(parseDecimalU64("-5"), 0u);
    EXPECT_EQ(parseDecimalU64(""), 0u);
    EXPECT_EQ(parseDecimalU64(" 5"), 0u);
    EXPECT_EQ(parseDecimalU64("18446744073709551615"), 18446744073709551615u);
    EXPECT_EQ(parseDecimalU64("18446744073709551616"), 0u);
    EXPECT_EQ(parseDecimalU64("99999999999999999999999"), 0u);
    EXPECT_EQ(parseDecimalU64("007"), 7u);
}

TEST(S3XmlValueTest, FixedWidthFieldsAreWholeSignedNumbers) {
    // The arguments are text, start, width and output. The marker value 42 must survive all the
    // failing calls below, which shows that a failure leaves the output alone.
    int out = 42;
    // Start 1 plus width 2 runs past the two characters; the range must fit fully inside the text,
    // and is not shortened.
    EXPECT_FALSE(parseFixedWidthInt("12", 1, 2, out));
    EXPECT_FALSE(parseFixedWidthInt("12", 3, 0, out));
    EXPECT_FALSE(parseFixedWidthInt("1a", 0, 2, out));
    EXPECT_FALSE(parseFixedWidthInt(" 1", 0, 2, out));
    EXPECT_FALSE(parseFixedWidthInt("-", 0, 1, out));
    EXPECT_FALSE(parseFixedWidthInt("1-", 0, 2, out));
    EXPECT_FALSE(parseFixedWidthInt("", 0, 0, out));
    EXPECT_FALSE(parseFixedWidthInt("2147483648", 0, 10, out));
    EXPECT_EQ(out, 42);
    EXPECT_TRUE(parseFixedWidthInt("x2024y", 1, 4, out));
    EXPECT_EQ(out, 2024);
    // The sign takes up one character of the width, so width 3 covers the minus and both digits.
    EXPECT_TRUE(parseFixedWidthInt("-07", 0, 3, out));
    EXPECT_EQ(out, -7);
    EXPECT_TRUE(parseFixedWidthInt("2147483647", 0, 10, out));
    EXPECT_EQ(out, 2147483647);
    // The lowest int has a magnitude one larger than the highest, so reading the digits as a
    // positive int and negating afterwards would overflow.
    EXPECT_TRUE(parseFixedWidthInt("-2147483648", 0, 11, out));
    // Written as a subtraction because 2147483648 does not fit a 32-bit int, so its negation would
    // not be an int constant.
    EXPECT_EQ(out, -2147483647 - 1);
}

} // namespace
} // namespace ovrin::s3
