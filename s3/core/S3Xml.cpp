/*
 * Builds the XML bodies for completing a multipart upload and for deleting objects in bulk, and
 * parses S3's replies into structs. Each reply parser loads the body into a document of its own,
 * looks for the expected root through loadRoot and returns nullopt without it, so callers can tell
 * a foreign body from an empty result. Missing child elements read as empty text, which the number
 * and date helpers turn into 0. Listings decode keys and prefixes only when the reply declares
 * them URL-encoded. The public text and date helpers at the end keep no state.
 */
#include "s3/core/S3Xml.h"

#include "app/platform/TextUtil.h"

#include <pugixml.hpp>

#include <cstring>
#include <limits>

namespace ovrin::s3 {
namespace {

class StringWriter final : public pugi::xml_writer {
public:
    // pugixml may deliver one document in several pieces, so each call appends.
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }

    std::string text;
};

std::string save(const pugi::xml_document& doc) {
    StringWriter writer;
    // Raw format adds no indentation or line breaks, and the XML declaration is left out.
    doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return std::move(writer.text);
}

// pugixml escapes markup characters when the document is saved, so keys containing "&" or "<" can
// be passed as they are.
void appendTextChild(pugi::xml_node parent, const char* name, const std::string& text) {
    parent.append_child(name).text().set(text.c_str());
}

// The root element of the expected name, or an empty node when the body is not that document. The document must
// outlive the node.
pugi::xml_node loadRoot(pugi::xml_document& doc, std::string_view body, const char* rootName) {
    if (body.empty()) return {};
    // load_buffer parses a copy of its own, so body only has to live until this call returns.
    pugi::xml_parse_result parsed = doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_auto);
    if (!parsed) return {};
    for (pugi::xml_node child = doc.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element && std::strcmp(child.name(), rootName) == 0) return child;
    return {};
}

// A missing child yields an empty string, not a failure, so absent and empty elements look the
// same to callers.
std::string childText(pugi::xml_node node, const char* name) {
    return node.child(name).text().get();
}

// Only the exact text "true" counts; a missing element is false.
bool childFlag(pugi::xml_node node, const char* name) {
    return childText(node, name) == "true";
}

bool isUrlEncoded(pugi::xml_node root) {
    return childText(root, "EncodingType") == "url";
}

bool isElement(pugi::xml_node node, const char* name) {
    return node.type() == pugi::node_element && std::strcmp(node.name(), name) == 0;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Needs a month from 1 to 12, as it indexes the table directly; toEpoch checks that first.
int daysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// The zero defaults are no valid date, so a struct that was never filled makes toEpoch return 0.
struct CivilTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Days from 1970-01-01 to a Gregorian date. Years are counted from March, which puts the leap day
// at the very end of a year and keeps the month arithmetic regular.
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: April is m =
    // 1, giving 155 / 5 = 31, the length of March.
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days. For 1970-01-01 the year becomes 1969, so era is 4,
    // yearOfEra 369, dayOfYear 306 and dayOfEra 135080; 584388 + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

// Seconds since 1970 UTC, or 0 for a time that does not exist; a leap second counts as the 60th second.
int64_t toEpoch(const CivilTime& t) {
    // The month test must stand before daysInMonth, which relies on it. Since 0 also means
    // "invalid", the very first second of 1970 can't be told from a bad date.
    if (t.year < 1970 || t.month < 1 || t.month > 12 || t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 ||
        t.second < 0 || t.second > 60 || t.day < 1 || t.day > daysInMonth(t.year, t.month))
        return 0;
    return daysFromCivil(t.year, t.month, t.day) * 86400 + int64_t(t.hour) * 3600 + int64_t(t.minute) * 60 +
           t.second;
}

S3ListedObject listedObject(pugi::xml_node contents, bool urlEncoded) {
    S3ListedObject o;
    // Only the key is decoded; the other fields are taken as sent.
    o.key = decodeIfUrl(urlEncoded, childText(contents, "Key"));
    o.size = parseDecimalU64(childText(contents, "Size"));
    o.lastModified = parseIsoTimestamp(childText(contents, "LastModified"));
    o.etag = stripETagQuotes(childText(contents, "ETag"));
    o.storageClass = childText(contents, "StorageClass");
    return o;
}

S3ObjectVersion objectVersion(pugi::xml_node entry, bool urlEncoded, bool deleteMarker) {
    S3ObjectVersion v;
    v.key = decodeIfUrl(urlEncoded, childText(entry, "Key"));
    v.versionId = childText(entry, "VersionId");
    v.isLatest = childFlag(entry, "IsLatest");
    v.isDeleteMarker = deleteMarker;
    v.lastModified = parseIsoTimestamp(childText(entry, "LastModified"));
    v.etag = stripETagQuotes(childText(entry, "ETag"));
    // A delete marker has no content, so its size keeps the default of the struct.
    if (!deleteMarker) v.size = parseDecimalU64(childText(entry, "Size"));
    return v;
}

void addCommonPrefix(pugi::xml_node prefixes, bool urlEncoded, std::vector<std::string>& out) {
    std::string prefix = decodeIfUrl(urlEncoded, childText(prefixes, "Prefix"));
    // An empty or missing prefix is dropped.
    if (!prefix.empty()) out.push_back(std::move(prefix));
}

} // namespace

std::string buildCompleteMultipartUploadXml(const std::vector<S3CompletedPart>& parts) {
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("CompleteMultipartUpload");
    for (const S3CompletedPart& part : parts) {
        pugi::xml_node node = root.append_child("Part");
        appendTextChild(node, "PartNumber", std::to_string(part.partNumber));
        // ETags are kept without quotes in the program, so the quotes are put back for the store.
        appendTextChild(node, "ETag", "\"" + part.etag + "\"");
    }
    return save(doc);
}

std::string buildDeleteXml(const std::vector<S3ObjectIdentifier>& objects) {
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("Delete");
    // In quiet mode the store reports only the keys it failed to delete, and deleteObjects relies
    // on that when it counts successes.
    appendTextChild(root, "Quiet", "true");
    for (const S3ObjectIdentifier& object : objects) {
        pugi::xml_node node = root.append_child("Object");
        appendTextChild(node, "Key", object.key);
        // The element is left out, not sent empty, when no version is meant.
        if (!object.versionId.empty()) appendTextChild(node, "VersionId", object.versionId);
    }
    return save(doc);
}

std::optional<S3ErrorBody> parseErrorXml(std::string_view body) {
    pugi::xml_document doc;
    pugi::xml_node root = loadRoot(doc, body, "Error");
    if (!root) return std::nullopt;
    return S3ErrorBody{childText(root, "Code"), childText(root, "Message"), childText(root, "RequestId"),
                       childText(root, "Region")};
}

// An empty vector means that no key failed; nullopt means the body wasn't a delete result at all.
std::optional<std::vector<S3DeleteError>> parseDeleteResult(std::string_view body) {
    pugi::xml_document doc;
    pugi::xml_node root = loadRoot(doc, body, "DeleteResult");
    if (!root) return std::nullopt;
    std::vector<S3DeleteError> errors;
    for (pugi::xml_node error : root.children("Error"))
        errors.push_back({childText(error, "Key"), childText(error, "VersionId"), childText(error, "Code"),
                          childText(error, "Message")});
    return errors;
}

std::optional<std::string> parseETagResult(std::string_view body, std::string_view rootName) {
    pugi::xml_document doc;
    // The view need not end in a null character, so a temporary string supplies one; it lives
    // until loadRoot has returned.
    pugi::xml_node root = loadRoot(doc, body, std::string(rootName).c_str());
    if (!root) return std::nullopt;
    std::string etag = stripETagQuotes(childText(root, "ETag"));
    // A root without an ETag is treated like a wrong document, so callers can't take it for a
    // finished copy or upload.
    if (etag.empty()) return std::nullopt;
    return etag;
}

std::optional<std::string> parseInitiateMultipartUpload(std::string_view body) {
    pugi::xml_document doc;
    pugi::xml_node root = loadRoot(doc, body, "InitiateMultipartUploadResult");
    if (!root) return std::nullopt;
    std::string uploadId = childText(root, "UploadId");
    if (uploadId.empty()) return std::nullopt;
    return uploadId;
}

std::optional<std::vector<S3Bucket>> parseListAllMyBuckets(std::string_view body) {
    pugi::xml_document doc;
    pugi::xml_node root = loadRoot(doc, body, "ListAllMyBucketsResult");
    if (!root) return std::nullopt;
    std::vector<S3Bucket> buckets;
    for (pugi::xml_node bucket : root.child("Buckets").children("Bucket")) {
        std::string name = childText(bucket, "Name");
        if (name.empty()) continue;
        buckets.push_back({std::move(name), parseIsoTimestamp(childText(bucket, "CreationDate"))});
    }
    return buckets;
}

std::optional<S3ListPage> parseListBucketResult(std::string_view body) {
    pugi::xml_document doc;
    pugi::xml_node root = loadRoot(doc, body, "ListBucketResult");
    if (!root) return std::nullopt;
    const bool urlEncoded = isUrlEncoded(root);
    S3ListPage page;
    for (pugi::xml_node contents : root.children("Contents")) page.objects.push_back(listedObject(contents, urlEncoded));
    for (pugi::xml_node prefixes : root.children("CommonPrefixes"))
        addCommonPrefix(prefixes, urlEncoded, page.commonPrefixes);
    page.isTruncated = childFlag(root, "IsTruncated");
    // The token is opaque and goes back to the store as received, so it isn't decoded.
    page.nextContinuationToken = childText(root, "NextContinuationToken");
    return page;
}

std::optional<S3VersionsPage> parseListVersions(std::string_view body) {
    pugi::xml_document doc;
    pugi::xml_node root = loadRoot(doc, body, "ListVersionsResult");
    if (!root) return std::nullopt;
    const bool urlEncoded = isUrlEncoded(root);
    S3VersionsPage page;
    // A single pass keeps versions and delete markers in the order of the reply; a loop for each
    // element name would separate them.
    for (pugi::xml_node child : root.children()) {
        if (isElement(child, "Version")) page.versions.push_back(objectVersion(child, urlEncoded, false));
        else if (isElement(child, "DeleteMarker")) page.versions.push_back(objectVersion(child, urlEncoded, true));
        else if (isElement(child, "CommonPrefixes")) addCommonPrefix(child, urlEncoded, page.commonPrefixes);
    }
    page.isTruncated = childFlag(root, "IsTruncated");
    // The key marker is a key and may be URL-encoded like the others, while the version id marker
    // is taken as it stands.
    page.nextKeyMarker = decodeIfUrl(urlEncoded, childText(root, "NextKeyMarker"));
    page.nextVersionIdMarker = childText(root, "NextVersionIdMarker");
    return page;
}

std::optional<S3MultipartUploadsPage> parseListMultipartUploads(std::string_view body) {
    pugi::xml_document doc;
    pugi::xml_node root = loadRoot(doc, body, "ListMultipartUploadsResult");
    if (!root) return std::nullopt;
    const bool urlEncoded = isUrlEncoded(root);
    S3MultipartUploadsPage page;
    for (pugi::xml_node upload : root.children("Upload")) {
        std::string uploadId = childText(upload, "UploadId");
        // Without an id an upload can be neither completed nor aborted, so the entry is skipped.
        if (uploadId.empty()) continue;
        page.uploads.push_back({decodeIfUrl(urlEncoded, childText(upload, "Key")), std::move(uploadId),
                                parseIsoTimestamp(childText(upload, "Initiated"))});
    }
    page.isTruncated = childFlag(root, "IsTruncated");
    page.nextKeyMarker = decodeIfUrl(urlEncoded, childText(root, "NextKeyMarker"));
    page.nextUploadIdMarker = childText(root, "NextUploadIdMarker");
    return page;
}

// Reads the first 19 characters, such as "2024-03-05T10:20:30", and returns 0 if they don't fit.
// What follows, such as ".000Z", is ignored, so the time is taken as UTC whatever the suffix says.
int64_t parseIsoTimestamp(std::string_view text) {
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ') ||
        text[13] != ':' || text[16] != ':')
        return 0;
    CivilTime t;
    if (!parseFixedWidthInt(text, 0, 4, t.year) || !parseFixedWidthInt(text, 5, 2, t.month) ||
        !parseFixedWidthInt(text, 8, 2, t.day) || !parseFixedWidthInt(text, 11, 2, t.hour) ||
        !parseFixedWidthInt(text, 14, 2, t.minute) || !parseFixedWidthInt(text, 17, 2, t.second))
        return 0;
    return toEpoch(t);
}

// Takes the form "Tue, 05 Mar 2024 10:20:30 GMT". The weekday is skipped without a check, and the
// fields sit at fixed places after the comma: day at 0, month at 3, year at 7, time from 12.
int64_t parseHttpDate(std::string_view text) {
    if (text.size() < 2) return 0;
    const size_t comma = text.find(", ");
    if (comma == std::string_view::npos) return 0;
    const std::string_view rest = text.substr(comma + 2);
    if (rest.size() < 20 || rest[2] != ' ' || rest[6] != ' ' || rest[11] != ' ' || rest[14] != ':' || rest[17] != ':')
        return 0;
    static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    CivilTime t;
    for (int i = 0; i < 12; ++i)
        if (rest.substr(3, 3) == months[i]) t.month = i + 1;
    // No month name matched; the comparison is case-sensitive.
    if (t.month == 0) return 0;
    if (!parseFixedWidthInt(rest, 0, 2, t.day) || !parseFixedWidthInt(rest, 7, 4, t.year) ||
        !parseFixedWidthInt(rest, 12, 2, t.hour) || !parseFixedWidthInt(rest, 15, 2, t.minute) ||
        !parseFixedWidthInt(rest, 18, 2, t.second))
        return 0;
    return toEpoch(t);
}

// Removes one enclosing pair of quotes only. A weak ETag begins with W/ and so stays unchanged.
std::string stripETagQuotes(std::string_view text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return std::string(text.substr(1, text.size() - 2));
    return std::string(text);
}

uint64_t parseDecimalU64(std::string_view text) {
    constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
    if (text.empty() || !isDigit(text.front())) return 0;
    uint64_t value = 0;
    for (char c : text) {
        if (!isDigit(c)) break;
        const uint64_t digit = uint64_t(c - '0');
        // Tests before multiplying, so the value can't wrap. At 1844674407370955161 a further 5
        // still fits the 64-bit maximum, but a 6 lowers the limit to 1844674407370955160 and the
        // result is 0.
        if (value > (max - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

// Needs digits across the whole field, with an optional leading minus, and leaves out unchanged on
// failure. A field like "-5" is accepted here, so range checks are up to the caller, as in
// toEpoch.
bool parseFixedWidthInt(std::string_view text, size_t position, size_t width, int& out) {
    // The position is compared first so that the subtraction can't wrap.
    if (position > text.size() || width > text.size() - position) return false;
    std::string_view field = text.substr(position, width);
    const bool negative = !field.empty() && field.front() == '-';
    if (negative) field.remove_prefix(1);
    if (field.empty()) return false;
    // Accumulated as a negative number so that the most negative 32-bit value fits too.
    int64_t value = 0;
    for (char c : field) {
        if (!isDigit(c)) return false;
        value = value * 10 - (c - '0');
        if (value < std::numeric_limits<int32_t>::min()) return false;
    }
    if (!negative) {
        // The positive range is one smaller than the negative: -2147483648 fits, but 2147483648 is
        // refused here before the sign is flipped.
        if (value < -int64_t(std::numeric_limits<int32_t>::max())) return false;
        value = -value;
    }
    out = int(value);
    return true;
}

// Unencoded text passes through untouched, so a key that really contains "%20" isn't altered.
std::string decodeIfUrl(bool urlEncoded, std::string_view text) {
    return urlEncoded ? percentDecode(text, true) : std::string(text);
}

} // namespace ovrin::s3
