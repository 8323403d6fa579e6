/*
 * Uploads or copies an object in parts, one after another on the calling thread. multipartUpload
 * and multipartCopy each open an upload, wrap the work for one part in a function and pass it to
 * runMultipartParts, which collects the part tags and completes the upload. Once an upload is
 * open, a cancel or failure that the loop sees goes through abortAfterFailure. Empty objects take
 * a single request instead.
 */
#include "s3/core/S3Multipart.h"

#include "app/platform/LogEscape.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <vector>

namespace ovrin::s3 {

namespace {

// A floor for the chosen part size, not for the last part, which holds whatever is left.
constexpr uint64_t kMinPartSize = 5242880;
constexpr uint64_t kMaxParts = 10000;

using PartFunction = std::function<S3Result<std::string>(int partNumber, uint64_t offset, uint64_t length)>;


// Removes the unfinished upload so its parts do not linger (and cost) in the store; the caller learns why the
// upload failed, never why the clean-up did.
S3Result<std::string> abortAfterFailure(S3Client& client, const std::string& bucket, const std::string& key,
                                        const std::string& uploadId, S3Error error) {
    // Without the cancel flag: a cancelled upload must still be removed.
    auto aborted = client.abortMultipartUpload(bucket, key, uploadId, nullptr);
    if (!aborted.ok())
        spdlog::warn("S3: could not abort the unfinished upload of {}/{}: {}", escapeForLog(bucket), escapeForLog(key),
                     escapeForLog(aborted.error.message));
    return error;
}

S3Result<std::string> runMultipartParts(S3Client& client, const std::string& bucket, const std::string& key,
                                        const S3Result<std::string>& created, uint64_t totalSize, uint64_t partSize,
                                        CancelFlag cancel, const ByteProgress& progress, const PartFunction& part) {
    // The callers have checked that created holds a value, and they keep it alive until this
    // function returns.
    const std::string& uploadId = *created.value;
    std::vector<S3CompletedPart> parts;
    uint64_t offset = 0;
    int partNumber = 1;
    // A total of 12 MiB in 5 MiB parts gives parts 1, 2 and 3 with 5, 5 and 2 MiB. A total of 0
    // would try to complete an upload without parts, so the callers handle it beforehand.
    while (offset < totalSize) {
        if (isCancelled(cancel)) return abortAfterFailure(client, bucket, key, uploadId, cancelledError());
        const uint64_t length = std::min(totalSize - offset, partSize);
        auto etag = part(partNumber, offset, length);
        if (!etag.ok()) return abortAfterFailure(client, bucket, key, uploadId, std::move(etag.error));
        // Completing the upload needs every part's number and tag, in ascending order, which
        // sending them in sequence provides.
        parts.push_back(S3CompletedPart{partNumber, std::move(*etag.value)});
        offset += length;
        if (progress) progress(offset, totalSize);
        ++partNumber;
    }
    // A cancel raised during the last part is caught here, before the finished object can appear
    // in the store.
    if (isCancelled(cancel)) return abortAfterFailure(client, bucket, key, uploadId, cancelledError());
    auto completed = client.completeMultipartUpload(bucket, key, uploadId, parts, cancel);
    if (!completed.ok()) return abortAfterFailure(client, bucket, key, uploadId, std::move(completed.error));
    return completed;
}

S3Error unreadableSource() { return localError("The data to upload could not be read"); }

} // namespace

uint64_t effectivePartSize(uint64_t requested, uint64_t totalSize) {
    // Rounds up without adding to totalSize, which could overflow. For 100,000,000,001 bytes it
    // gives 10,000,001, since parts of 10,000,000 would need one part too many; a request for
    // 8,388,608 is raised to that.
    const uint64_t forPartLimit = totalSize / kMaxParts + (totalSize % kMaxParts != 0 ? 1 : 0);
    return std::max({requested, kMinPartSize, forPartLimit});
}

S3Result<std::string> multipartUpload(S3Client& client, const std::string& bucket, const std::string& key,
                                      uint64_t totalSize, const PartReader& reader, const std::string& contentType,
                                      CancelFlag cancel, const ByteProgress& progress, uint64_t partSize) {
    if (totalSize == 0) return client.putObject(bucket, key, {}, contentType, cancel, {});
    auto created = client.createMultipartUpload(bucket, key, S3ObjectAttributes{contentType, {}, {}}, cancel);
    // No upload exists yet, so there is nothing to abort.
    if (!created.ok()) return created;

    std::string buffer;  // one part at a time, reused, so memory stays bounded by the part size
    PartFunction part = [&](int number, uint64_t offset, uint64_t length) -> S3Result<std::string> {
        buffer.clear();
        // A short or long read would break the match between offsets and bytes in the joined
        // object, so it fails the whole upload.
        if (!reader(offset, length, buffer) || buffer.size() != length) return unreadableSource();
        ByteProgress partProgress;
        if (progress) {
            partProgress = [&progress, offset, length, totalSize](uint64_t sent, uint64_t) {
                // Turns a part's count into one for the whole object: 1,000 bytes sent of a part
                // at offset 5,242,880 report 5,243,880. The limit keeps a part from counting past
                // its own end.
                progress(offset + std::min(sent, length), totalSize);
            };
        }
        return client.uploadPart(bucket, key, *created.value, number, buffer, cancel, partProgress);
    };
    return runMultipartParts(client, bucket, key, created, totalSize, effectivePartSize(partSize, totalSize), cancel,
                             progress, part);
}

S3Result<std::string> multipartCopy(S3Client& client, const std::string& sourceBucket, const std::string& sourceKey,
                                    uint64_t totalSize, const std::string& destBucket, const std::string& destKey,
                                    const S3ObjectAttributes& attributes, CancelFlag cancel,
                                    const ByteProgress& progress, uint64_t partSize) {
    if (totalSize == 0) return client.copyObject(sourceBucket, sourceKey, destBucket, destKey, cancel, {});
    // S3 does not carry the source's content type and metadata over into a multipart copy, so they
    // have to be given when the upload is opened.
    auto created = client.createMultipartUpload(destBucket, destKey, attributes, cancel);
    if (!created.ok()) return created;

    // The range includes its last byte, so a first part of 5,242,880 bytes covers 0 to 5,242,879.
    // The loop passes no empty part, so the subtraction cannot wrap. Progress moves only as whole
    // parts finish.
    PartFunction part = [&](int number, uint64_t offset, uint64_t length) {
        return client.uploadPartCopy(destBucket, destKey, *created.value, number, sourceBucket, sourceKey,
                                     S3ByteRange{offset, offset + length - 1}, cancel);
    };
    return runMultipartParts(client, destBucket, destKey, created, totalSize, effectivePartSize(partSize, totalSize),
                             cancel, progress, part);
}

} // namespace ovrin::s3
