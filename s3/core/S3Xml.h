#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The XML an S3 store speaks: the two request bodies the client writes and every response document it reads, as
// plain records. Times are seconds since 1970 UTC, 0 when absent or unreadable. Parsers never throw: a body that is
// not the expected document gives an empty optional.
namespace ovrin::s3 {

struct S3CompletedPart {
    int32_t partNumber = 0;  // 1-based
    std::string etag;        // without surrounding quotes
};

struct S3ObjectIdentifier {
    std::string key;
    std::string versionId;  // empty: the current version
};

struct S3ErrorBody {
    std::string code;
    std::string message;
    std::string requestId;
    std::string region;
};

struct S3DeleteError {
    std::string key;
    std::string versionId;
    std::string code;
    std::string message;
};

struct S3Bucket {
    std::string name;
    int64_t creationDate = 0;
};

struct S3ListedObject {
    std::string key;
    uint64_t size = 0;
    int64_t lastModified = 0;
    std::string etag;
    std::string storageClass;
};

struct S3ListPage {
    std::vector<S3ListedObject> objects;
    std::vector<std::string> commonPrefixes;
    std::string nextContinuationToken;
    bool isTruncated = false;
};

struct S3ObjectVersion {
    std::string key;
    std::string versionId;
    bool isLatest = false;
    bool isDeleteMarker = false;
    uint64_t size = 0;
    int64_t lastModified = 0;
    std::string etag;
};

struct S3VersionsPage {
    std::vector<S3ObjectVersion> versions;  // versions and delete markers in document order
    std::vector<std::string> commonPrefixes;
    std::string nextKeyMarker;
    std::string nextVersionIdMarker;
    bool isTruncated = false;
};

struct S3MultipartUpload {
    std::string key;
    std::string uploadId;
    int64_t initiated = 0;
};

struct S3MultipartUploadsPage {
    std::vector<S3MultipartUpload> uploads;
    std::string nextKeyMarker;
    std::string nextUploadIdMarker;
    bool isTruncated = false;
};

std::string buildCompleteMultipartUploadXml(const std::vector<S3CompletedPart>& parts);
// Quiet mode: the store reports only the keys it could not delete.
std::string buildDeleteXml(const std::vector<S3ObjectIdentifier>& objects);

std::optional<S3ErrorBody> parseErrorXml(std::string_view body);
std::optional<std::vector<S3DeleteError>> parseDeleteResult(std::string_view body);
// rootName: "CompleteMultipartUploadResult", "CopyObjectResult" or "CopyPartResult".
std::optional<std::string> parseETagResult(std::string_view body, std::string_view rootName);
std::optional<std::string> parseInitiateMultipartUpload(std::string_view body);
std::optional<std::vector<S3Bucket>> parseListAllMyBuckets(std::string_view body);
std::optional<S3ListPage> parseListBucketResult(std::string_view body);
std::optional<S3VersionsPage> parseListVersions(std::string_view body);
std::optional<S3MultipartUploadsPage> parseListMultipartUploads(std::string_view body);

int64_t parseIsoTimestamp(std::string_view text);
// The fixed-length HTTP date of a "last-modified" header.
int64_t parseHttpDate(std::string_view text);
std::string stripETagQuotes(std::string_view text);
uint64_t parseDecimalU64(std::string_view text);
bool parseFixedWidthInt(std::string_view text, size_t position, size_t width, int& out);
std::string decodeIfUrl(bool urlEncoded, std::string_view text);

} // namespace ovrin::s3
