// The bucket and object operations of S3Client: each one describes its request as a Call, runs it through
// execute, and turns the reply into a value or an S3Error.
#include "s3/core/S3Client.h"

#include "app/platform/SigV4Signer.h"
#include "app/platform/TextUtil.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>

namespace ovrin::s3 {

namespace {

// The S3 batch delete takes at most 1000 keys per request, so deleteObjects cuts longer lists into
// chunks of this size: 2500 objects go out as 1000, 1000 and 500.
constexpr size_t kDeleteChunk = 1000;

// Both conditions count: a transfer can have received a 2xx status and still not be ok, as the
// check in fetch shows.
bool succeeded(const http::HttpResult& result) { return result.ok && result.status >= 200 && result.status <= 299; }

// A missing header reads as an empty string, so callers can't tell it from a header that was sent
// empty. Callers pass the names in lower case.
std::string headerValue(const http::HttpResult& result, const char* name) {
    auto it = result.headers.find(name);
    return it == result.headers.end() ? std::string() : it->second;
}

// Leading decimal digits; 0 when there are none ("*" in an unsatisfied content-range).
uint64_t leadingDecimal(std::string_view text) {
    // The starting value matters: from_chars leaves it untouched both when no digit is found and
    // when the number doesn't fit in 64 bits, so either case gives 0.
    uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Shared by the HEAD and GET paths, which describe an object by its reply headers alone. Headers
// that are absent leave empty strings or zeros instead of failing the call.
S3ObjectInfo objectInfoFromHeaders(const http::HttpResult& result) {
    S3ObjectInfo info;
    // In a partial reply content-length covers just the part that was sent, so the full size is
    // taken from after the slash in content-range: "bytes 0-99/5000" gives 5000, not 100. Without
    // that header, content-length is the object's size.
    const std::string range = headerValue(result, "content-range");
    const size_t slash = range.rfind('/');
    info.size = slash != std::string::npos ? leadingDecimal(std::string_view(range).substr(slash + 1))
                                           : leadingDecimal(headerValue(result, "content-length"));
    info.lastModified = parseHttpDate(headerValue(result, "last-modified"));
    info.etag = stripETagQuotes(headerValue(result, "etag"));
    info.contentType = headerValue(result, "content-type");
    info.storageClass = headerValue(result, "x-amz-storage-class");
    // The prefix is matched case-sensitively and cut off before storing, so x-amz-meta-owner
    // becomes the metadata entry "owner". createMultipartUpload adds the same prefix back.
    constexpr std::string_view kMeta = "x-amz-meta-";
    for (const auto& [name, value] : result.headers)
        if (name.starts_with(kMeta)) info.metadata[name.substr(kMeta.size())] = value;
    return info;
}

// Both ends are inclusive, so rangeText(0, 99) names 100 bytes. The Range header and the ranged
// part copy use the same form.
std::string rangeText(uint64_t first, uint64_t last) {
    return "bytes=" + std::to_string(first) + "-" + std::to_string(last);
}

// The key is percent-encoded because S3 reads this header as a URL path, and a raw "?" in a key
// would otherwise be taken as the start of a query.
std::string copySource(const std::string& bucket, const std::string& key) {
    return "/" + bucket + "/" + percentEncodePath(key);
}

// Leaves the parameter out entirely when its value is empty. Parameters that work by their mere
// presence, such as "uploads" and "versions", must therefore be added with emplace_back instead.
void addIfSet(QueryPairs& query, const char* name, const std::string& value) {
    if (!value.empty()) query.emplace_back(name, value);
}

// The header counterpart: an empty value adds nothing, and a value that is set replaces one
// already stored under that name.
void addIfSet(std::map<std::string, std::string>& headers, const char* name, const std::string& value) {
    if (!value.empty()) headers[name] = value;
}

// logKey is stored in call.key but takes no part in the URL, which is built from the bucket and
// query alone. That lets the listings pass their prefix there.
S3Client::Call bucketCall(const char* operation, const char* method, const std::string& bucket, std::string logKey,
                          QueryPairs query, CancelFlag cancel) {
    S3Client::Call call;
    call.operation = operation;
    call.method = method;
    call.bucket = bucket;
    call.key = std::move(logKey);
    // The lambda owns copies of the bucket and query because it runs after this function has
    // returned. It takes the endpoint as an argument, so the URL is only built once an endpoint is
    // supplied.
    call.url = [bucket, query = std::move(query)](const S3Endpoint& e) { return e.bucketUrl(bucket, query); };
    call.cancel = cancel;
    return call;
}

// Differs from bucketCall in that the key is both recorded in the call and made part of the URL.
S3Client::Call objectCall(const char* operation, const char* method, const std::string& bucket, const std::string& key,
                          QueryPairs query, CancelFlag cancel) {
    S3Client::Call call;
    call.operation = operation;
    call.method = method;
    call.bucket = bucket;
    call.key = key;
    // Bucket and key are captured by value, as in bucketCall, so the call doesn't depend on the
    // caller's strings for its URL.
    call.url = [bucket, key, query = std::move(query)](const S3Endpoint& e) { return e.objectUrl(bucket, key, query); };
    call.cancel = cancel;
    return call;
}

// The fallback for stores without the batch request. Keys the store refuses are recorded and the rest go on;
// failures that would hit every further key end the operation (false).
bool deleteOneByOne(S3Client& client, const std::string& bucket, const std::vector<S3ObjectIdentifier>& chunk,
                    CancelFlag cancel, S3DeleteResult& result) {
    for (const auto& object : chunk) {
        // An empty versionId is passed on as it is; deleteObject then leaves the parameter out.
        auto deleted = client.deleteObject(bucket, object.key, object.versionId, cancel);
        if (deleted.ok()) {
            ++result.deleted;
            continue;
        }
        const uint32_t kind = deleted.error.kind;
        // These three kinds concern the connection, the caller or the account, not this one key.
        // Keys deleted before the stop stay counted in result.deleted.
        if (kind == Network || kind == Cancelled || kind == BadCredentials) {
            result.error = std::move(deleted.error);
            return false;
        }
        result.failures.push_back(S3DeleteError{object.key, object.versionId, deleted.error.code, deleted.error.message});
    }
    // True means the whole chunk was tried, not that every key went; refused keys are found in
    // result.failures.
    return true;
}

} // namespace

// Builds its Call by hand because the request addresses the service itself and has no bucket or
// key.
S3Result<std::vector<S3Bucket>> S3Client::listBuckets(CancelFlag cancel) {
    Call call;
    call.operation = "ListBuckets";
    call.url = [](const S3Endpoint& e) { return e.serviceUrl(); };
    call.cancel = cancel;
    const http::HttpResult r = execute(call);
    if (!succeeded(r)) return errorFromResult(r, Other);
    auto buckets = parseListAllMyBuckets(r.body);
    // A 2xx reply that isn't a bucket list is an error, while a list without buckets parses to an
    // empty vector and succeeds.
    if (!buckets) return replyNotUnderstood("ListBuckets", r);
    return std::move(*buckets);
}

// A HEAD reply has no body, so the region comes from a header. An empty string is still a success:
// the bucket answered, but the store didn't name its region.
S3Result<std::string> S3Client::headBucket(const std::string& bucket, CancelFlag cancel) {
    const http::HttpResult r = execute(bucketCall("HeadBucket", "HEAD", bucket, {}, {}, cancel));
    if (!succeeded(r)) return errorFromResult(r, NoSuchBucket);
    return headerValue(r, "x-amz-bucket-region");
}

// Fetches a single page. To walk a listing, call again with the nextContinuationToken of the page
// before while isTruncated is set; an empty token asks for the first page.
S3Result<S3ListPage> S3Client::listObjectsPage(const std::string& bucket, const std::string& prefix,
                                               const std::string& delimiter, const std::string& continuationToken,
                                               int maxKeys, CancelFlag cancel) {
    // SigV4 signs the query sorted by parameter name, and the pairs here and in the other two
    // listings are added in that order.
    QueryPairs query;
    addIfSet(query, "continuation-token", continuationToken);
    addIfSet(query, "delimiter", delimiter);
    // Keys may hold characters that XML can't carry, so the store is asked to URL-encode them. The
    // parser decodes them again only if the reply says it did so.
    query.emplace_back("encoding-type", "url");
    query.emplace_back("list-type", "2");
    query.emplace_back("max-keys", std::to_string(maxKeys));
    addIfSet(query, "prefix", prefix);
    const http::HttpResult r = execute(bucketCall("ListObjects", "GET", bucket, prefix, std::move(query), cancel));
    if (!succeeded(r)) return errorFromResult(r, NoSuchBucket);
    auto page = parseListBucketResult(r.body);
    if (!page) return replyNotUnderstood("ListObjects", r);
    // Without a token there is no way to ask for the next page.
    if (page->nextContinuationToken.empty()) page->isTruncated = false;
    return std::move(*page);
}

// The position in a version listing is a pair, since one key can have many versions: pass both
// nextKeyMarker and nextVersionIdMarker of the page before, or two empty strings to start.
S3Result<S3VersionsPage> S3Client::listObjectVersionsPage(const std::string& bucket, const std::string& prefix,
                                                          const std::string& delimiter, const std::string& keyMarker,
                                                          const std::string& versionIdMarker, int maxKeys,
                                                          CancelFlag cancel) {
    QueryPairs query;
    addIfSet(query, "delimiter", delimiter);
    query.emplace_back("encoding-type", "url");
    addIfSet(query, "key-marker", keyMarker);
    query.emplace_back("max-keys", std::to_string(maxKeys));
    addIfSet(query, "prefix", prefix);
    addIfSet(query, "version-id-marker", versionIdMarker);
    // The valueless parameter is what turns a plain object listing into a version listing, so it
    // can't go through addIfSet.
    query.emplace_back("versions", "");
    const http::HttpResult r =
        execute(bucketCall("ListObjectVersions", "GET", bucket, prefix, std::move(query), cancel));
    if (!succeeded(r)) return errorFromResult(r, NoSuchBucket);
    auto page = parseListVersions(r.body);
    if (!page) return replyNotUnderstood("ListObjectVersions", r);
    // One marker is enough to go on from. With both empty, a caller looping on isTruncated would
    // fetch the first page again and again.
    if (page->nextKeyMarker.empty() && page->nextVersionIdMarker.empty()) page->isTruncated = false;
    return std::move(*page);
}

// Lists uploads that were started but neither completed nor aborted. The position is again a pair,
// because several uploads may be open for the same key.
S3Result<S3MultipartUploadsPage>
S3Client::listMultipartUploadsPage(const std::string& bucket, const std::string& prefix, const std::string& keyMarker,
                                   const std::string& uploadIdMarker, int maxUploads, CancelFlag cancel) {
    QueryPairs query;
    query.emplace_back("encoding-type", "url");
    addIfSet(query, "key-marker", keyMarker);
    query.emplace_back("max-uploads", std::to_string(maxUploads));
    addIfSet(query, "prefix", prefix);
    addIfSet(query, "upload-id-marker", uploadIdMarker);
    query.emplace_back("uploads", "");
    const http::HttpResult r =
        execute(bucketCall("ListMultipartUploads", "GET", bucket, prefix, std::move(query), cancel));
    if (!succeeded(r)) return errorFromResult(r, NoSuchBucket);
    auto page = parseListMultipartUploads(r.body);
    if (!page) return replyNotUnderstood("ListMultipartUploads", r);
    // Same guard as in the version listing: without a marker the next request would repeat the
    // first page.
    if (page->nextKeyMarker.empty() && page->nextUploadIdMarker.empty()) page->isTruncated = false;
    return std::move(*page);
}

S3Result<S3ObjectInfo> S3Client::headObject(const std::string& bucket, const std::string& key, CancelFlag cancel) {
    const http::HttpResult r = execute(objectCall("HeadObject", "HEAD", bucket, key, {}, cancel));
    if (!succeeded(r)) return errorFromResult(r, NoSuchKey);
    return objectInfoFromHeaders(r);
}

S3Result<S3ObjectInfo> S3Client::getObject(const std::string& bucket, const std::string& key, const BodySink& sink,
                                           const std::optional<S3ByteRange>& range, CancelFlag cancel,
                                           const ByteProgress& progress) {
    // A caller that names a range gets that range or an error; without one, any successful status
    // is accepted.
    return fetch(bucket, key, sink, range, cancel, progress, range.has_value());
}

// The common download path. getObject makes the range strict when there is one, while readObject
// sends a range but turns requireRange off because its sink limits the data itself.
S3Result<S3ObjectInfo> S3Client::fetch(const std::string& bucket, const std::string& key, const BodySink& sink,
                                       const std::optional<S3ByteRange>& range, CancelFlag cancel,
                                       const ByteProgress& progress, bool requireRange) {
    Call call = objectCall("GetObject", "GET", bucket, key, {}, cancel);
    call.sink = sink;
    call.progress = progress;
    if (range) call.headers["Range"] = rangeText(range->first, range->last);
    // Only a 206 may reach the sink: a store that ignores the range would otherwise pour the whole object in.
    if (requireRange) call.expectedStatus = 206;
    const http::HttpResult r = execute(call);
    if (requireRange && !r.ok && !r.cancelled && r.status >= 200 && r.status <= 299) {
        S3Error error;
        error.kind = Other;
        error.message = "The store ignored the requested byte range";
        error.httpStatus = r.status;
        return error;
    }
    if (!succeeded(r)) return errorFromResult(r, NoSuchKey);
    // For a ranged reply the size in this result is that of the whole object, not the number of
    // bytes given to the sink.
    return objectInfoFromHeaders(r);
}

// Returns at most the first maxBytes of an object. A longer object is cut without any sign of it,
// so a result of exactly maxBytes may be incomplete.
S3Result<std::string> S3Client::readObject(const std::string& bucket, const std::string& key, uint64_t maxBytes,
                                           CancelFlag cancel) {
    // Without this, maxBytes - 1 in the range below would wrap round to the largest 64-bit number.
    if (maxBytes == 0) return std::string();
    std::string data;
    // Stops the transfer itself once full, so a store that ignores the range costs no more than maxBytes.
    BodySink sink = [&data, maxBytes](std::string_view chunk) {
        // Takes only what still fits: with maxBytes 10 and 8 bytes held, a chunk of 5 adds 2 and
        // the sink returns false. The size never passes maxBytes, so the subtraction can't wrap.
        data.append(chunk.substr(0, maxBytes - data.size()));
        return data.size() < maxBytes;
    };
    auto fetched = fetch(bucket, key, sink, S3ByteRange{0, maxBytes - 1}, cancel, {}, false);
    if (fetched.ok()) return data;
    // A sink that stops the transfer and a caller who cancels both end as Cancelled. The flag
    // tells them apart.
    const bool callerCancelled = cancel && cancel->load();
    // A full buffer with the caller's flag unset means the sink ended the transfer on purpose, so
    // this is a success.
    if (fetched.error.kind == Cancelled && data.size() == maxBytes && !callerCancelled) return data;
    // The range starts at byte 0, so a store can find it unsatisfiable only when the object is
    // empty. That is an empty result, not a failure.
    if (fetched.error.httpStatus == 416) return std::string();
    return fetched.error;
}

S3Result<std::string> S3Client::putObject(const std::string& bucket, const std::string& key, std::string_view body,
                                          const std::string& contentType, CancelFlag cancel,
                                          const ByteProgress& progress) {
    Call call = objectCall("PutObject", "PUT", bucket, key, {}, cancel);
    addIfSet(call.headers, "Content-Type", contentType);
    call.body = body;
    call.progress = progress;
    const http::HttpResult r = execute(call);
    if (!succeeded(r)) return errorFromResult(r, NoSuchBucket);
    // The ETag may be empty here if the store sent none; unlike in uploadPart, that doesn't fail
    // the call.
    return stripETagQuotes(headerValue(r, "etag"));
}

// The request is addressed to the destination, and the source travels in a header, so the object's
// bytes don't pass through the program.
S3Result<std::string> S3Client::copyObject(const std::string& sourceBucket, const std::string& sourceKey,
                                           const std::string& destBucket, const std::string& destKey, CancelFlag cancel,
                                           const std::string& storageClass) {
    Call call = objectCall("CopyObject", "PUT", destBucket, destKey, {}, cancel);
    call.headers["x-amz-copy-source"] = copySource(sourceBucket, sourceKey);
    addIfSet(call.headers, "x-amz-storage-class", storageClass);
    const http::HttpResult r = execute(call);
    if (!succeeded(r)) return errorFromResult(r, NoSuchKey);
    // S3 can answer a copy with status 200 and an error document in the body, so only a
    // CopyObjectResult with an ETag counts as success.
    auto etag = parseETagResult(r.body, "CopyObjectResult");
    if (!etag) return errorFromOkReply("CopyObject", r);
    return std::move(*etag);
}

// Returns the upload id that uploadPart, uploadPartCopy, completeMultipartUpload and
// abortMultipartUpload need. The object's content type, storage class and metadata have to be
// given here, because none of those later calls sends them.
S3Result<std::string> S3Client::createMultipartUpload(const std::string& bucket, const std::string& key,
                                                      const S3ObjectAttributes& attributes, CancelFlag cancel) {
    Call call = objectCall("CreateMultipartUpload", "POST", bucket, key, {{"uploads", ""}}, cancel);
    addIfSet(call.headers, "Content-Type", attributes.contentType);
    addIfSet(call.headers, "x-amz-storage-class", attributes.storageClass);
    // Reverses the prefix cut in objectInfoFromHeaders, so metadata read with headObject can be
    // passed in unchanged.
    for (const auto& [name, value] : attributes.metadata) call.headers["x-amz-meta-" + name] = value;
    const http::HttpResult r = execute(call);
    if (!succeeded(r)) return errorFromResult(r, NoSuchBucket);
    auto uploadId = parseInitiateMultipartUpload(r.body);
    if (!uploadId) return errorFromOkReply("CreateMultipartUpload", r);
    return std::move(*uploadId);
}

S3Result<std::string> S3Client::uploadPart(const std::string& bucket, const std::string& key,
                                           const std::string& uploadId, int partNumber, std::string_view body,
                                           CancelFlag cancel, const ByteProgress& progress) {
    Call call = objectCall("UploadPart", "PUT", bucket, key,
                           {{"partNumber", std::to_string(partNumber)}, {"uploadId", uploadId}}, cancel);
    call.body = body;
    call.progress = progress;
    const http::HttpResult r = execute(call);
    if (!succeeded(r)) return errorFromResult(r, NoSuchUpload);
    std::string etag = stripETagQuotes(headerValue(r, "etag"));
    // Completion must name each part's ETag, so a part without one is useless and fails at once
    // instead of at the end.
    if (etag.empty()) return replyNotUnderstood("UploadPart", r);
    return etag;
}

// bucket, key and uploadId belong to the destination; the source is given separately.
S3Result<std::string> S3Client::uploadPartCopy(const std::string& bucket, const std::string& key,
                                               const std::string& uploadId, int partNumber,
                                               const std::string& sourceBucket, const std::string& sourceKey,
                                               const S3ByteRange& range, CancelFlag cancel) {
    Call call = objectCall("UploadPartCopy", "PUT", bucket, key,
                           {{"partNumber", std::to_string(partNumber)}, {"uploadId", uploadId}}, cancel);
    call.headers["x-amz-copy-source"] = copySource(sourceBucket, sourceKey);
    // The range is inclusive, so a second part of 5 MiB is first 5242880, last 10485759.
    call.headers["x-amz-copy-source-range"] = rangeText(range.first, range.last);
    const http::HttpResult r = execute(call);
    if (!succeeded(r)) return errorFromResult(r, NoSuchUpload);
    // A part copy returns its ETag in the body, not in a header as uploadPart does, and the body
    // may hold an error despite the 200.
    auto etag = parseETagResult(r.body, "CopyPartResult");
    if (!etag) return errorFromOkReply("UploadPartCopy", r);
    return std::move(*etag);
}

// The parts are written in the order given, and S3 wants them by ascending part number, so a
// caller that finishes parts out of order must sort them first.
S3Result<std::string> S3Client::completeMultipartUpload(const std::string& bucket, const std::string& key,
                                                        const std::string& uploadId,
                                                        const std::vector<S3CompletedPart>& parts, CancelFlag cancel) {
    const std::string body = buildCompleteMultipartUploadXml(parts);
    Call call = objectCall("CompleteMultipartUpload", "POST", bucket, key, {{"uploadId", uploadId}}, cancel);
    call.headers["Content-Type"] = "application/xml";
    call.body = body;
    const http::HttpResult r = execute(call);
    if (!succeeded(r)) return errorFromResult(r, NoSuchUpload);
    // S3 may send the 200 before it has finished assembling the object, so a late failure shows up
    // only in the body.
    auto etag = parseETagResult(r.body, "CompleteMultipartUploadResult");
    if (!etag) return errorFromOkReply("CompleteMultipartUpload", r);
    return std::move(*etag);
}

S3Result<bool> S3Client::abortMultipartUpload(const std::string& bucket, const std::string& key,
                                              const std::string& uploadId, CancelFlag cancel) {
    const http::HttpResult r =
        execute(objectCall("AbortMultipartUpload", "DELETE", bucket, key, {{"uploadId", uploadId}}, cancel));
    if (succeeded(r)) return true;
    S3Error error = errorFromResult(r, NoSuchUpload);
    // An upload that no longer exists is what the caller wanted, so repeating an abort succeeds.
    if (error.kind == NoSuchUpload) return true;
    return error;
}

S3Result<bool> S3Client::deleteObject(const std::string& bucket, const std::string& key, const std::string& versionId,
                                      CancelFlag cancel) {
    QueryPairs query;
    // In a versioned bucket, leaving the version out adds a delete marker, while naming one
    // removes that version for good.
    addIfSet(query, "versionId", versionId);
    const http::HttpResult r = execute(objectCall("DeleteObject", "DELETE", bucket, key, std::move(query), cancel));
    if (!succeeded(r)) return errorFromResult(r, NoSuchBucket);
    return true;
}

// Works through the list in chunks and always returns the counts reached so far, even when
// result.error is set. Refused keys go to result.failures and don't stop the rest. An empty list
// sends no request.
S3DeleteResult S3Client::deleteObjects(const std::string& bucket, const std::vector<S3ObjectIdentifier>& objects,
                                       CancelFlag cancel, const ByteProgress& progress) {
    S3DeleteResult result;
    const uint64_t total = objects.size();
    // Turns false at the first NotImplemented reply and stays so for this call, so later chunks
    // don't try the batch request again.
    bool batch = true;
    for (size_t start = 0; start < objects.size(); start += kDeleteChunk) {
        // Checked before each chunk; chunks already done stay deleted and counted.
        if (cancel && cancel->load()) {
            result.error = cancelledError();
            return result;
        }
        const size_t end = std::min(objects.size(), start + kDeleteChunk);
        const std::vector<S3ObjectIdentifier> chunk(objects.begin() + long(start), objects.begin() + long(end));
        if (batch) {
            const std::string body = buildDeleteXml(chunk);
            Call call = bucketCall("DeleteObjects", "POST", bucket, {}, {{"delete", ""}}, cancel);
            call.headers["Content-Type"] = "application/xml";
            // S3 wants a checksum on this request. It must be computed from the same string that
            // is sent as the body.
            call.headers["Content-MD5"] = http::contentMd5Base64(body);
            call.body = body;
            const http::HttpResult r = execute(call);
            if (succeeded(r)) {
                auto failures = parseDeleteResult(r.body);
                if (!failures) {
                    result.error = errorFromOkReply("DeleteObjects", r);
                    return result;
                }
                // The request is made in quiet mode, so the reply names only failures and the
                // successes are worked out: 1000 keys with 3 failures count as 997. The min keeps
                // the unsigned result from wrapping if a store lists more failures than keys.
                result.deleted += chunk.size() - std::min(chunk.size(), failures->size());
                result.failures.insert(result.failures.end(), failures->begin(), failures->end());
                // Progress counts the keys dealt with, including refused ones.
                if (progress) progress(end, total);
                continue;
            }
            S3Error error = errorFromResult(r, NoSuchBucket);
            if (error.kind != NotImplemented) {
                result.error = std::move(error);
                return result;
            }
            // There is no continue here: control falls through to deleteOneByOne with the same
            // chunk, so the keys of the rejected batch aren't skipped.
            batch = false;
            spdlog::debug("S3: DeleteObjects is not implemented by this store; deleting one key at a time");
        }
        // On false, deleteOneByOne has already put the reason in result.error.
        if (!deleteOneByOne(*this, bucket, chunk, cancel, result)) return result;
        if (progress) progress(end, total);
    }
    return result;
}

} // namespace ovrin::s3
