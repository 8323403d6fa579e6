/*
 * Carries out S3 jobs that take many requests through the caller's client. The delete jobs work
 * page by page: list, hand the page's keys to removeBatch, move on to the next marker, while
 * totals, refused keys and the stopping error gather in the one BulkDeleteResult behind DeleteRun.
 * A delete step that returns false has already stored the reason there, except when
 * deleteAllVersions flags an unsupported listing, so its caller only has to stop. A rename goes
 * through copyForRename and confirmCopy before the source is deleted, and the flags in its result
 * tell how far it got.
 */
#include "s3/fs/S3Bulk.h"

#include "app/platform/LogEscape.h"
#include "s3/core/PageMarkers.h"
#include "s3/core/S3Multipart.h"

#include <spdlog/spdlog.h>

namespace ovrin::s3 {
namespace {

// Used for all three paged listings. A page of keys or versions becomes one removeBatch call, so
// identifiers do not pile up in memory across a large bucket.
constexpr int kPageSize = 1000;
constexpr uint64_t kSingleCopyLimit = 5368709120ull;  // the largest object one CopyObject may write
// 16 MiB, or 16777216 bytes. An object one byte over the single copy limit divides into 320 full
// parts and a last part of one byte.
constexpr uint64_t kCopyPartSize = 16ull << 20;


// The steps of one delete operation share the client, the bucket, the cancel flag, the progress callback and the
// record they all add to.
struct DeleteRun {
    S3Client& client;
    const std::string& bucket;
    CancelFlag cancel;
    const DeleteProgress& progress;
    // Being a reference, it can still be written through the const DeleteRun& that the steps
    // receive. The referenced objects must outlive the run.
    BulkDeleteResult& result;

    // Refused keys count as handled too, so the figure keeps growing even when the store turns
    // keys down: 3 deleted and 1 refused gives 4.
    uint64_t count() const { return result.deleted + result.failures.size(); }
    void report(uint64_t n, const std::string& key) const {
        // The callback is optional, and calling an empty std::function would throw.
        if (progress) progress(n, key);
    }
    bool stopIfCancelled() const {
        // Has a side effect: when the flag is set, the cancelled error goes into the result, so
        // callers can return straight away.
        if (!isCancelled(cancel)) return false;
        result.error = cancelledError();
        return true;
    }
};

// False when the batch met an error that stops the whole operation; refused keys only pile up.
bool removeBatch(const DeleteRun& run, const std::vector<S3ObjectIdentifier>& objects) {
    // Needed before front() and back() below, which are undefined on an empty vector. An empty
    // page or an empty selection counts as success without a request.
    if (objects.empty()) return true;
    // Taken before the request because deleteObjects reports progress for its own batch only. With
    // 1000 keys already handled, a batch report of 200 goes out as 1200.
    const uint64_t base = run.count();
    ByteProgress forward;
    if (run.progress)
        forward = [&](uint64_t done, uint64_t) { run.progress(base + done, objects.front().key); };
    S3DeleteResult batch = run.client.deleteObjects(run.bucket, objects, run.cancel, forward);
    // Counts and refusals are merged before the error is looked at, so what was removed ahead of a
    // failure still shows in the result.
    run.result.deleted += batch.deleted;
    for (auto& failure : batch.failures) run.result.failures.push_back(std::move(failure));
    if (batch.error.kind != None) {
        run.result.error = std::move(batch.error);
        return false;
    }
    run.report(run.count(), objects.back().key);
    return true;
}

// Every key below the prefix at any depth, the folder's own marker included.
bool deletePrefix(const DeleteRun& run, const std::string& prefix) {
    std::string token;
    PageMarkers seen;
    for (;;) {
        if (run.stopIfCancelled()) return false;
        // The empty delimiter keeps the store from grouping deeper keys into common prefixes, so
        // nested objects are listed as objects too.
        auto page = run.client.listObjectsPage(run.bucket, prefix, "", token, kPageSize, run.cancel);
        if (!page.ok()) {
            run.result.error = std::move(page.error);
            return false;
        }
        std::vector<S3ObjectIdentifier> objects;
        objects.reserve(page.value->objects.size());
        // No version id is given, so in a bucket with versioning the delete leaves older versions
        // in place behind a delete marker.
        for (const auto& object : page.value->objects) objects.push_back({object.key, {}});
        if (!removeBatch(run, objects)) return false;
        // An empty token would request the first page again, so it ends the loop just as a
        // complete listing does.
        if (!page.value->isTruncated || page.value->nextContinuationToken.empty()) return true;
        token = page.value->nextContinuationToken;
        // If advance turns the new token down, the run ends with an error instead of looping on a
        // store that keeps handing out the same page.
        if (!seen.advance(token)) {
            run.result.error = PageMarkers::repeatedError();
            return false;
        }
    }
}

// A store that cannot list versions at all says so on the first page; later failures are real ones.
bool versionsUnsupported(const S3Error& error) {
    // Some S3-compatible stores answer the versions listing with 405 Method Not Allowed (and an unlisted code)
    // instead of 501 NotImplemented; on the first page that means the same thing.
    return error.kind == NotImplemented || error.httpStatus == 405;
}

// When unsupported comes back true, the return value is false but no error has been recorded and
// nothing deleted, which leaves the caller free to fall back to deletePrefix.
bool deleteAllVersions(const DeleteRun& run, bool& unsupported) {
    unsupported = false;
    std::string keyMarker;
    std::string versionIdMarker;
    PageMarkers seen;
    for (bool first = true;; first = false) {
        if (run.stopIfCancelled()) return false;
        auto page = run.client.listObjectVersionsPage(run.bucket, "", "", keyMarker, versionIdMarker, kPageSize,
                                                      run.cancel);
        if (!page.ok()) {
            // Only the first page may lead to the fallback. Once a page of versions has been
            // listed, the same answer is recorded as an ordinary error.
            if (first && versionsUnsupported(page.error)) {
                unsupported = true;
                return false;
            }
            run.result.error = std::move(page.error);
            return false;
        }
        std::vector<S3ObjectIdentifier> objects;
        objects.reserve(page.value->versions.size());
        // Naming the version removes that version or delete marker itself; without the id the
        // store would only add another marker.
        for (const auto& version : page.value->versions) objects.push_back({version.key, version.versionId});
        if (!removeBatch(run, objects)) return false;
        const auto& next = *page.value;
        // Either marker alone is enough to continue. With both empty, the next request would start
        // from the beginning again.
        if (!next.isTruncated || (next.nextKeyMarker.empty() && next.nextVersionIdMarker.empty())) return true;
        keyMarker = next.nextKeyMarker;
        versionIdMarker = next.nextVersionIdMarker;
        if (!seen.advance(keyMarker, versionIdMarker)) {
            run.result.error = PageMarkers::repeatedError();
            return false;
        }
    }
}

// False only when the abort was cut off; a refused abort is recorded and the loop goes on.
bool abortUpload(const DeleteRun& run, const S3MultipartUpload& upload) {
    auto aborted = run.client.abortMultipartUpload(run.bucket, upload.key, upload.uploadId, run.cancel);
    // A refused abort adds one to failures and a successful one adds one to uploadsAborted, so the
    // sum reported below rises by one per upload either way.
    if (aborted.ok()) {
        ++run.result.uploadsAborted;
    } else if (aborted.error.kind == Cancelled) {
        run.result.error = std::move(aborted.error);
        return false;
    } else {
        run.result.failures.push_back({upload.key, {}, aborted.error.code,
                                       "Unfinished upload could not be discarded: " + aborted.error.message});
    }
    run.report(run.count() + run.result.uploadsAborted, upload.key);
    return true;
}

bool abortUnfinishedUploads(const DeleteRun& run) {
    std::string keyMarker;
    std::string uploadIdMarker;
    PageMarkers seen;
    for (;;) {
        if (run.stopIfCancelled()) return false;
        auto page = run.client.listMultipartUploadsPage(run.bucket, "", keyMarker, uploadIdMarker, kPageSize,
                                                        run.cancel);
        if (!page.ok()) {
            // A store without this listing does not make the whole job fail: the flag tells the
            // caller, and the deletions already made stand.
            if (page.error.kind == NotImplemented) {
                run.result.uploadsUnsupported = true;
                return true;
            }
            run.result.error = std::move(page.error);
            return false;
        }
        for (const auto& upload : page.value->uploads) {
            // Each abort is a request of its own, so cancellation is checked per upload and not
            // just per page.
            if (run.stopIfCancelled()) return false;
            if (!abortUpload(run, upload)) return false;
        }
        const auto& next = *page.value;
        if (!next.isTruncated || (next.nextKeyMarker.empty() && next.nextUploadIdMarker.empty())) return true;
        keyMarker = next.nextKeyMarker;
        uploadIdMarker = next.nextUploadIdMarker;
        if (!seen.advance(keyMarker, uploadIdMarker)) {
            run.result.error = PageMarkers::repeatedError();
            return false;
        }
    }
}

S3Result<std::string> copyForRename(S3Client& client, const std::string& bucket, const std::string& sourceKey,
                                    const std::string& destKey, const S3ObjectInfo& source, CancelFlag cancel,
                                    const RenameProgress& progress) {
    // An object of exactly the limit still goes in a single request. That path reports progress
    // once, at the end, as there are no parts to count.
    if (source.size <= kSingleCopyLimit) {
        auto copied = client.copyObject(bucket, sourceKey, bucket, destKey, cancel, source.storageClass);
        if (copied.ok() && progress) progress(source.size, source.size);
        return copied;
    }
    // A multipart upload starts as a new object and inherits nothing from the source, so content
    // type, storage class and metadata must be handed over or the renamed object would lose them.
    S3ObjectAttributes attributes{source.contentType, source.storageClass, source.metadata};
    return multipartCopy(client, bucket, sourceKey, source.size, bucket, destKey, attributes, cancel, progress,
                         kCopyPartSize);
}

// The source may go only once a HEAD of the destination shows a copy of the same size.
bool confirmCopy(S3Client& client, const std::string& bucket, const std::string& destKey, uint64_t size,
                 CancelFlag cancel, RenameResult& result) {
    auto dest = client.headObject(bucket, destKey, cancel);
    if (!dest.ok()) {
        result.error = std::move(dest.error);
        // A cancelled check keeps its own message, so it still reads as a cancellation.
        if (result.error.kind != Cancelled)
            result.error.message = "The copy could not be confirmed, so the original was kept: " + result.error.message;
        return false;
    }
    // Size is what gets compared; an ETag would not do, since an object written in parts generally
    // gets a different one from the same bytes written whole.
    if (dest.value->size != size) {
        result.error.kind = Other;
        result.error.message = "The copy is not the same size as the original, so the original was kept";
        return false;
    }
    result.copied = true;
    return true;
}

} // namespace

BulkDeleteResult removeEntries(S3Client& client, const std::string& bucket, const std::vector<RemoveTarget>& targets,
                               CancelFlag cancel, const DeleteProgress& progress) {
    BulkDeleteResult result;
    const DeleteRun run{client, bucket, cancel, progress, result};
    std::vector<S3ObjectIdentifier> files;
    // Plain files go together in one batch ahead of the folders. With none selected, removeBatch
    // returns true at once.
    for (const auto& target : targets)
        if (!target.isFolder && !target.key.empty()) files.push_back({target.key, {}});
    if (!removeBatch(run, files)) return result;
    for (const auto& target : targets) {
        // An empty key must not get through: as an empty prefix it would match the whole bucket.
        if (!target.isFolder || target.key.empty()) continue;
        std::string prefix = target.key;
        // Without the slash, removing "photos" would also take "photos-old/a.jpg", because
        // prefixes match by characters and not by path segment.
        if (prefix.back() != '/') prefix += '/';
        if (!deletePrefix(run, prefix)) break;
    }
    return result;
}

BulkDeleteResult emptyBucket(S3Client& client, const std::string& bucket, CancelFlag cancel,
                             const DeleteProgress& progress) {
    BulkDeleteResult result;
    const DeleteRun run{client, bucket, cancel, progress, result};
    // This local hides the helper function of the same name for the rest of the body.
    bool versionsUnsupported = false;
    if (!deleteAllVersions(run, versionsUnsupported)) {
        // False without the flag means cancelled or failed, with the error already in the result.
        // Unfinished uploads are then left alone.
        if (!versionsUnsupported) return result;
        spdlog::debug("S3: {} cannot list object versions; deleting its current objects instead", escapeForLog(bucket));
        if (!deletePrefix(run, "")) return result;
    }
    // The return value can be dropped: a failure is in result.error, and no step follows.
    abortUnfinishedUploads(run);
    return result;
}

RenameResult renameObject(S3Client& client, const std::string& bucket, const std::string& sourceKey,
                          const std::string& destKey, CancelFlag cancel, const RenameProgress& progress) {
    RenameResult result;
    // Must come before the copy: with equal keys, the delete at the end would remove the only
    // object. The store is not asked, so this succeeds even if the key does not exist.
    if (sourceKey == destKey) {
        result.copied = true;
        result.sourceRemoved = true;
        return result;
    }
    if (sourceKey.empty() || destKey.empty()) {
        result.error.kind = Other;
        result.error.message = "A name is needed";
        return result;
    }
    auto source = client.headObject(bucket, sourceKey, cancel);
    if (!source.ok()) {
        result.error = std::move(source.error);
        return result;
    }
    auto copy = copyForRename(client, bucket, sourceKey, destKey, *source.value, cancel, progress);
    if (!copy.ok()) {
        // After a lost connection or a cancellation the store may still have completed the
        // request, so the caller is told to expect a possible copy.
        result.copyMayExist = copy.error.kind == Network || copy.error.kind == Cancelled;
        result.error = std::move(copy.error);
        return result;
    }
    result.copyMayExist = true;
    if (!confirmCopy(client, bucket, destKey, source.value->size, cancel, result)) return result;
    // Last chance to cancel. Stopping here leaves both objects in place, with copied true and
    // sourceRemoved false.
    if (isCancelled(cancel)) {
        result.error = cancelledError();
        return result;
    }
    // Never cut off halfway: a delete that reached the store should be known to have happened.
    auto removed = client.deleteObject(bucket, sourceKey, "", nullptr);
    if (removed.ok()) {
        result.sourceRemoved = true;
    } else {
        result.error = std::move(removed.error);
        result.error.message = "Copied, but the original could not be removed: " + result.error.message;
    }
    return result;
}

S3Result<bool> createFolder(S3Client& client, const std::string& bucket, const std::string& name, CancelFlag cancel) {
    if (name.empty()) {
        S3Error error;
        error.kind = Other;
        error.message = "A folder needs a name";
        return error;
    }
    // "docs" and "docs/" both give the marker key "docs/", an object with no content.
    const std::string key = name.back() == '/' ? name : name + "/";
    auto put = client.putObject(bucket, key, std::string_view(), "", cancel, {});
    if (!put.ok()) return std::move(put.error);
    return true;
}

} // namespace ovrin::s3
