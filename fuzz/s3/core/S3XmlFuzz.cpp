// The store's XML replies: every parser reads any bytes without failing; a timestamp that reads as a time is a
// real one (written back and read again it gives the same seconds); a key written into a delete body comes back
// unchanged when the store names it in its reply.
// Input: a reply body, also read as a timestamp, a header date and a key.
// run-all: -max_len=4096 -timeout=10
#include "fuzz/FuzzSupport.h"
#include "s3/core/S3Xml.h"

#include <ctime>

using namespace ovrin;

namespace {

constexpr int64_t kLastSecondOf9999 = 253402300800;  // 9999-12-31T23:59:60

void checkTime(const char* parser, int64_t seconds) {
    if (seconds < 0 || seconds > kLastSecondOf9999) fuzz::fail(std::string(parser) + " gave " + std::to_string(seconds));
    if (seconds == 0) return;
    const std::time_t t = seconds;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char iso[32];
    std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%SZ", &tm);
    if (s3::parseIsoTimestamp(iso) != seconds)
        fuzz::fail(std::string(parser) + " gave " + std::to_string(seconds) + ", which reads back from " + iso +
                   " as " + std::to_string(s3::parseIsoTimestamp(iso)));
}

// What an XML reader gives back unchanged as element text: no NUL (the text ends there) and not only blanks (such
// text is dropped).
bool survivesXmlText(std::string_view key) {
    if (key.find('\0') != std::string_view::npos) return false;
    return key.find_first_not_of(" \t\n\r") != std::string_view::npos;
}

void checkDeleteRoundTrip(std::string_view key) {
    if (!survivesXmlText(key)) return;
    const std::string body = s3::buildDeleteXml({{std::string(key), "v"}});
    const std::string head = "<Delete><Quiet>true</Quiet><Object>", tail = "</Object></Delete>";
    if (body.rfind(head, 0) != 0 || body.size() < head.size() + tail.size() ||
        body.compare(body.size() - tail.size(), tail.size(), tail) != 0)
        fuzz::fail("unexpected delete body: " + body);
    const std::string reply =
        "<DeleteResult><Error>" + body.substr(head.size(), body.size() - head.size() - tail.size()) + "</Error></DeleteResult>";
    auto errors = s3::parseDeleteResult(reply);
    if (!errors || errors->size() != 1) fuzz::fail("the echoed delete body does not parse: " + reply);
    if ((*errors)[0].key != key || (*errors)[0].versionId != "v") fuzz::fail("the key changed on its way: " + reply);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::asText(data, size);
    (void)s3::parseErrorXml(text);
    (void)s3::parseDeleteResult(text);
    (void)s3::parseETagResult(text, "CopyObjectResult");
    (void)s3::parseInitiateMultipartUpload(text);
    (void)s3::parseListAllMyBuckets(text);
    if (auto page = s3::parseListBucketResult(text))
        for (const auto& object : page->objects) checkTime("a listed object's time", object.lastModified);
    if (auto page = s3::parseListVersions(text))
        for (const auto& version : page->versions)
            if (version.isDeleteMarker && version.size != 0) fuzz::fail("a delete marker with a size");
    (void)s3::parseListMultipartUploads(text);
    checkTime("parseIsoTimestamp", s3::parseIsoTimestamp(text));
    checkTime("parseHttpDate", s3::parseHttpDate(text));
    checkDeleteRoundTrip(text);
    return 0;
}
