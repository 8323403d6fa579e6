#pragma once

#include "app/platform/HttpClient.h"
#include "s3/core/S3Error.h"
#include "s3/core/S3Xml.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovrin::s3 {

enum S3AddressingStyle : int {
    Auto = 0,
    Path = 1,
    VirtualHosted = 2,
};

// "path" and "virtual" as a saved connection writes them; every other text is Auto.
S3AddressingStyle addressingStyleFromText(const std::string& text);

struct S3ClientConfig {
    std::string endpointUrl;
    std::string region = "us-east-1";
    S3AddressingStyle addressingStyle = Auto;
    std::string accessKeyId;
    std::string secretKey;
    bool tlsVerify = true;
    std::string caBundlePath;  // empty: the HTTP client's own bundle
    int32_t maxRetries = 3;
    int32_t baseDelayMs = 200;
    int32_t maxDelayMs = 5000;
};

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// "?a=1&uploads": a pair with an empty value is written as its bare name.
std::string buildQueryString(const QueryPairs& query);

struct S3Endpoint {
    bool secure = false;
    std::string host;  // lower case, with the port when the URL names one; empty: not usable
    S3AddressingStyle style = Auto;

    static S3Endpoint parse(const std::string& endpointUrl, S3AddressingStyle style);
    bool useVirtualHost(const std::string& bucket) const;
    std::string serviceUrl() const;
    std::string bucketUrl(const std::string& bucket, const QueryPairs& query) const;
    std::string objectUrl(const std::string& bucket, const std::string& key, const QueryPairs& query) const;
};

// Transport failures before a status line, throttling and the store's transient error codes; never a cancelled
// result or one the HTTP client refused without sending.
bool isRetryable(const http::HttpResult& result);

struct S3ObjectInfo {
    uint64_t size = 0;  // the whole object, also for a ranged reply
    int64_t lastModified = 0;
    std::string etag;
    std::string contentType;
    std::string storageClass;
    std::map<std::string, std::string> metadata;  // user metadata: lower-case name without "x-amz-meta-"
};

struct S3ByteRange {
    uint64_t first = 0;
    uint64_t last = 0;  // inclusive
};

struct S3ObjectAttributes {
    std::string contentType;
    std::string storageClass;
    std::map<std::string, std::string> metadata;
};

struct S3DeleteResult {
    uint64_t deleted = 0;
    std::vector<S3DeleteError> failures;
    S3Error error;  // kind None when every key was attempted
};

using CancelFlag = const std::atomic<bool>*;
// A null flag is never raised.
inline bool isCancelled(CancelFlag cancel) { return cancel && cancel->load(); }
using ByteProgress = std::function<void(uint64_t, uint64_t)>;
using BodySink = std::function<bool(std::string_view)>;

// A REST client for one S3-compatible endpoint. Every operation blocks on the calling thread and returns its
// failure as a value. One thread at a time; the cancel flag may be raised from any thread.
class S3Client {
public:
    struct Call {
        const char* operation = "";
        const char* method = "GET";
        std::string bucket;
        std::string key;  // for log lines only
        std::function<std::string(const S3Endpoint&)> url;
        std::string_view body;
        std::map<std::string, std::string> headers;
        BodySink sink;
        uint32_t expectedStatus = 0;
        ByteProgress progress;
        CancelFlag cancel = nullptr;
    };

    // Sends nothing; the HTTP client is not owned and must outlive this one.
    S3Client(S3ClientConfig config, http::IHttpClient* httpClient);

    const S3ClientConfig& config() const { return config_; }
    const S3Endpoint& endpoint() const { return endpoint_; }

    // One request with its region choice, one wrong-region repeat and cancellable retries.
    http::HttpResult execute(const Call& call);

    S3Error errorFromResult(const http::HttpResult& result, uint32_t notFoundKind) const;

    S3Result<std::vector<S3Bucket>> listBuckets(CancelFlag cancel);
    S3Result<std::string> headBucket(const std::string& bucket, CancelFlag cancel);
    S3Result<S3ListPage> listObjectsPage(const std::string& bucket, const std::string& prefix,
                                         const std::string& delimiter, const std::string& continuationToken,
                                         int maxKeys, CancelFlag cancel);
    S3Result<S3VersionsPage> listObjectVersionsPage(const std::string& bucket, const std::string& prefix,
                                                    const std::string& delimiter, const std::string& keyMarker,
                                                    const std::string& versionIdMarker, int maxKeys,
                                                    CancelFlag cancel);
    S3Result<S3MultipartUploadsPage> listMultipartUploadsPage(const std::string& bucket, const std::string& prefix,
                                                              const std::string& keyMarker,
                                                              const std::string& uploadIdMarker, int maxUploads,
                                                              CancelFlag cancel);
    S3Result<S3ObjectInfo> headObject(const std::string& bucket, const std::string& key, CancelFlag cancel);
    S3Result<S3ObjectInfo> getObject(const std::string& bucket, const std::string& key, const BodySink& sink,
                                     const std::optional<S3ByteRange>& range, CancelFlag cancel,
                                     const ByteProgress& progress);
    // At most maxBytes from the start of the object, for previews.
    S3Result<std::string> readObject(const std::string& bucket, const std::string& key, uint64_t maxBytes,
                                     CancelFlag cancel);
    S3Result<std::string> putObject(const std::string& bucket, const std::string& key, std::string_view body,
                                    const std::string& contentType, CancelFlag cancel, const ByteProgress& progress);
    S3Result<std::string> copyObject(const std::string& sourceBucket, const std::string& sourceKey,
                                     const std::string& destBucket, const std::string& destKey, CancelFlag cancel,
                                     const std::string& storageClass);
    S3Result<std::string> createMultipartUpload(const std::string& bucket, const std::string& key,
                                                const S3ObjectAttributes& attributes, CancelFlag cancel);
    S3Result<std::string> uploadPart(const std::string& bucket, const std::string& key, const std::string& uploadId,
                                     int partNumber, std::string_view body, CancelFlag cancel,
                                     const ByteProgress& progress);
    S3Result<std::string> uploadPartCopy(const std::string& bucket, const std::string& key,
                                         const std::string& uploadId, int partNumber, const std::string& sourceBucket,
                                         const std::string& sourceKey, const S3ByteRange& range, CancelFlag cancel);
    S3Result<std::string> completeMultipartUpload(const std::string& bucket, const std::string& key,
                                                  const std::string& uploadId,
                                                  const std::vector<S3CompletedPart>& parts, CancelFlag cancel);
    // An upload that no longer exists counts as aborted.
    S3Result<bool> abortMultipartUpload(const std::string& bucket, const std::string& key,
                                        const std::string& uploadId, CancelFlag cancel);
    S3Result<bool> deleteObject(const std::string& bucket, const std::string& key, const std::string& versionId,
                                CancelFlag cancel);
    // progress: (identifiers done, total identifiers).
    S3DeleteResult deleteObjects(const std::string& bucket, const std::vector<S3ObjectIdentifier>& objects,
                                 CancelFlag cancel, const ByteProgress& progress);

private:
    http::HttpResult attempt(const Call& call, const S3Endpoint& endpoint, const std::string& region,
                             bool& streamed);
    S3Endpoint endpointForRegion(const std::string& region);
    S3Result<S3ObjectInfo> fetch(const std::string& bucket, const std::string& key, const BodySink& sink,
                                 const std::optional<S3ByteRange>& range, CancelFlag cancel,
                                 const ByteProgress& progress, bool requireRange);

    S3ClientConfig config_;
    S3Endpoint endpoint_;
    http::IHttpClient* http_;
    std::map<std::string, std::string> bucketRegions_;
    std::map<std::string, S3Endpoint> regionEndpoints_;
    std::mt19937 rng_;
};

} // namespace ovrin::s3
