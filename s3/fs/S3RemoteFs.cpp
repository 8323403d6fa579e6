/*
 * Presents an S3 store as a remote file tree, turning paths into a bucket and a key and S3 results
 * into the remotefs types. Each operation splits its path, checks that it names something the
 * operation can work on, calls S3Client or the bulk functions, and passes failures through
 * toRemoteError. The trailing slash matters throughout: a path that ends in one is a folder, and
 * most operations choose their course by it without asking the store.
 */
#include "s3/fs/S3RemoteFs.h"

#include "s3/fs/S3Bulk.h"

#include <utility>

namespace ovrin::s3 {
namespace {

using remotefs::ListPage;
using remotefs::RemoteEntry;
using remotefs::RemoteError;
using remotefs::Result;

bool endsWithSlash(const std::string& text) { return !text.empty() && text.back() == '/'; }

RemoteError localError(int kind, const char* message) { return RemoteError{kind, message, {}}; }

// Also the answer to a rename between two buckets.
RemoteError notInsideBucket() { return localError(remotefs::Failed, "That can only be done inside a bucket"); }

// The last segment, after dropping one trailing "/".
std::string lastSegment(const std::string& path) {
    // "photos/2024/" is trimmed to "photos/2024" and gives "2024"; a bare bucket name comes back
    // whole, and an empty path stays empty.
    std::string trimmed = endsWithSlash(path) ? path.substr(0, path.size() - 1) : path;
    const auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

RemoteEntry folderEntry(std::string name) {
    RemoteEntry entry;
    entry.name = std::move(name);
    entry.isDirectory = true;
    return entry;
}

// Several S3 kinds fold into NotFound, and a kind without a case of its own becomes Failed. The
// finer S3 code survives in the error's detail text.
int remoteKind(uint32_t kind) {
    switch (kind) {
    case None: return remotefs::None;
    case AccessDenied: return remotefs::AccessDenied;
    case NoSuchBucket:
    case NoSuchKey:
    case NoSuchUpload: return remotefs::NotFound;
    case BadCredentials: return remotefs::BadCredentials;
    case ClockSkew: return remotefs::ClockSkew;
    case NotImplemented: return remotefs::Unsupported;
    case Network: return remotefs::Network;
    case Cancelled: return remotefs::Cancelled;
    default: return remotefs::Failed;
    }
}

// Sets no continuation token, since the buckets arrive as one complete list.
ListPage bucketPage(const std::vector<S3Bucket>& buckets) {
    ListPage page;
    page.entries.reserve(buckets.size());
    for (const auto& bucket : buckets) {
        RemoteEntry entry = folderEntry(bucket.name);
        entry.modified = bucket.creationDate;
        page.entries.push_back(std::move(entry));
    }
    return page;
}

// Folders first, then files, each group in the store's order; the folder's own marker is no entry of its own.
ListPage objectPage(const S3ListPage& listed, const std::string& prefix) {
    ListPage page;
    for (const auto& common : listed.commonPrefixes) {
        // A common prefix no longer than the listed one would leave no name. The check also keeps
        // substr within range.
        if (common.size() <= prefix.size()) continue;
        std::string name = common.substr(prefix.size());
        // With prefix "photos/", the common prefix "photos/2024/" leaves "2024/" and is shown as
        // "2024". A key with a doubled slash leaves just "/", which ends up empty and is dropped.
        if (endsWithSlash(name)) name.pop_back();
        if (!name.empty()) page.entries.push_back(folderEntry(std::move(name)));
    }
    for (const auto& object : listed.objects) {
        // Skips the marker object, whose key equals the prefix.
        if (object.key.size() <= prefix.size()) continue;
        RemoteEntry entry;
        entry.name = object.key.substr(prefix.size());
        entry.size = object.size;
        entry.modified = object.lastModified;
        entry.etag = object.etag;
        entry.storageClass = object.storageClass;
        page.entries.push_back(std::move(entry));
    }
    page.continuationToken = listed.nextContinuationToken;
    // Entries may all have been filtered out while more pages follow, so callers must go by
    // hasMore and not by an empty page.
    page.hasMore = listed.isTruncated;
    return page;
}

} // namespace

void splitS3Path(const std::string& path, std::string& bucket, std::string& rest) {
    // "photos/2024/a.jpg" splits into "photos" and "2024/a.jpg", while "photos/" gives "photos"
    // and an empty rest. Path and bucket must not be the same string, because bucket is
    // overwritten before the rest is read from path.
    const auto slash = path.find('/');
    if (slash == std::string::npos) {
        bucket = path;
        rest.clear();
        return;
    }
    bucket = path.substr(0, slash);
    rest = path.substr(slash + 1);
}

RemoteError toRemoteError(const S3Error& error) {
    RemoteError out;
    out.kind = remoteKind(error.kind);
    out.message = error.message;
    out.detail = error.code;
    // The request id follows the code after a middle dot, or stands alone as "request ..." when
    // the store gave no code.
    if (!error.requestId.empty())
        out.detail += (out.detail.empty() ? "request " : " \u00b7 request ") + error.requestId;
    return out;
}

// Members are initialized in the order the class declares them, so http_ must stay declared before
// client_; otherwise get() would be called before the pointer had been moved in.
S3RemoteFs::S3RemoteFs(S3ClientConfig config, std::unique_ptr<http::IHttpClient> httpClient, int pageSize)
    : http_(std::move(httpClient)),
      client_(std::make_unique<S3Client>(std::move(config), http_.get())),
      pageSize_(pageSize) {}

S3RemoteFs::~S3RemoteFs() = default;

remotefs::Capabilities S3RemoteFs::capabilities() {
    remotefs::Capabilities caps;
    caps.metadata = true;
    caps.storageClasses = true;
    caps.pagedListing = true;
    return caps;
}

Result<ListPage> S3RemoteFs::list(const std::string& path, const std::string& continuationToken,
                                  const std::atomic<bool>* cancel) {
    // The root lists buckets in one go, so the continuation token is ignored here.
    if (path.empty()) {
        auto buckets = client_->listBuckets(cancel);
        if (!buckets.ok()) return toRemoteError(buckets.error);
        return bucketPage(*buckets.value);
    }
    std::string bucket;
    std::string prefix;
    splitS3Path(path, bucket, prefix);
    // The "/" delimiter makes the store group deeper keys into common prefixes, which become the
    // folders. The prefix is used as given, so a folder path needs its trailing slash for the
    // names to come out right.
    auto listed = client_->listObjectsPage(bucket, prefix, "/", continuationToken, pageSize_, cancel);
    if (!listed.ok()) return toRemoteError(listed.error);
    return objectPage(*listed.value, prefix);
}

Result<RemoteEntry> S3RemoteFs::stat(const std::string& path, const std::atomic<bool>* cancel) {
    std::string bucket;
    std::string key;
    splitS3Path(path, bucket, key);
    // Answered without a request, so a folder entry from here does not prove that the folder
    // exists.
    if (path.empty() || endsWithSlash(key)) return folderEntry(lastSegment(path));
    // A path with only a bucket is checked against the store, unlike folders inside it.
    if (key.empty()) {
        auto head = client_->headBucket(bucket, cancel);
        if (!head.ok()) return toRemoteError(head.error);
        return folderEntry(lastSegment(path));
    }
    auto head = client_->headObject(bucket, key, cancel);
    if (!head.ok()) return toRemoteError(head.error);
    RemoteEntry entry;
    entry.name = lastSegment(path);
    entry.size = head.value->size;
    entry.modified = head.value->lastModified;
    entry.etag = head.value->etag;
    entry.contentType = head.value->contentType;
    entry.storageClass = head.value->storageClass;
    entry.metadata = head.value->metadata;
    return entry;
}

Result<std::string> S3RemoteFs::read(const std::string& path, uint64_t maxBytes, const std::atomic<bool>* cancel) {
    std::string bucket;
    std::string key;
    splitS3Path(path, bucket, key);
    // Refused before any request: the root, a bare bucket and a trailing slash name no single
    // object.
    if (bucket.empty() || key.empty() || endsWithSlash(path))
        return localError(remotefs::Failed, "That is a folder, not a file");
    auto data = client_->readObject(bucket, key, maxBytes, cancel);
    if (!data.ok()) return toRemoteError(data.error);
    return std::move(*data.value);
}

Result<bool> S3RemoteFs::remove(const std::string& path, const std::atomic<bool>* cancel) {
    std::string bucket;
    std::string key;
    splitS3Path(path, bucket, key);
    if (bucket.empty() || key.empty()) return notInsideBucket();
    // The trailing slash decides the scope: "b/docs/" removes everything below that prefix,
    // "b/docs" only the object with that key. The empty progress callback turns reporting off.
    const BulkDeleteResult removed = removeEntries(*client_, bucket, {{key, endsWithSlash(path)}}, cancel, {});
    // An error that stopped the run takes precedence over single refused keys. Of those, only the
    // first is returned, though other objects may have been removed.
    if (removed.error.kind != None) return toRemoteError(removed.error);
    if (removed.failures.empty()) return true;
    const S3DeleteError& first = removed.failures.front();
    return RemoteError{remotefs::Failed,
                       first.message.empty() ? std::string("Some objects could not be removed") : first.message,
                       first.code};
}

Result<bool> S3RemoteFs::rename(const std::string& fromPath, const std::string& toPath,
                                const std::atomic<bool>* cancel) {
    std::string fromBucket;
    std::string fromKey;
    std::string toBucket;
    std::string toKey;
    splitS3Path(fromPath, fromBucket, fromKey);
    splitS3Path(toPath, toBucket, toKey);
    // renameObject takes one bucket for both keys, so the buckets must match.
    if (fromBucket.empty() || fromKey.empty() || toKey.empty() || fromBucket != toBucket) return notInsideBucket();
    if (endsWithSlash(fromPath) || endsWithSlash(toPath))
        return localError(remotefs::Unsupported, "Folders cannot be renamed");
    const RenameResult renamed = renameObject(*client_, fromBucket, fromKey, toKey, cancel, {});
    // Both flags are needed. A copy whose original could not be removed is returned as an error,
    // and both objects then exist.
    if (renamed.copied && renamed.sourceRemoved) return true;
    return toRemoteError(renamed.error);
}

Result<bool> S3RemoteFs::makeDirectory(const std::string& path, const std::atomic<bool>* cancel) {
    std::string bucket;
    std::string key;
    splitS3Path(path, bucket, key);
    // A bare bucket name is turned down, so this cannot create buckets.
    if (bucket.empty() || key.empty()) return notInsideBucket();
    auto made = createFolder(*client_, bucket, key, cancel);
    if (!made.ok()) return toRemoteError(made.error);
    return true;
}

S3Client& S3RemoteFs::client() { return *client_; }

} // namespace ovrin::s3
