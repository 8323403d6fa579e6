#pragma once

#include "s3/core/S3Client.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What takes many requests on an object store: deleting folders and whole buckets, discarding unfinished uploads,
// giving an object a new name by copy, check and delete, and making a folder marker.
namespace ovrin::s3 {

struct RemoveTarget {
    std::string key;  // an object key, or a folder's key prefix
    bool isFolder = false;
};

struct BulkDeleteResult {
    uint64_t deleted = 0;
    std::vector<S3DeleteError> failures;
    uint64_t uploadsAborted = 0;
    bool uploadsUnsupported = false;  // the store cannot list unfinished uploads
    S3Error error;                    // what stopped the operation; kind None when it ran to the end
};

struct RenameResult {
    bool copied = false;        // the copy exists and has the source's size
    bool copyMayExist = false;  // a copy may have been written
    bool sourceRemoved = false;
    S3Error error;
};

// count only grows within one operation; key names the object the report is about.
using DeleteProgress = std::function<void(uint64_t count, const std::string& key)>;
using RenameProgress = std::function<void(uint64_t done, uint64_t total)>;

BulkDeleteResult removeEntries(S3Client& client, const std::string& bucket, const std::vector<RemoveTarget>& targets,
                               CancelFlag cancel, const DeleteProgress& progress);
// Every version, delete marker and unfinished upload.
BulkDeleteResult emptyBucket(S3Client& client, const std::string& bucket, CancelFlag cancel,
                             const DeleteProgress& progress);
RenameResult renameObject(S3Client& client, const std::string& bucket, const std::string& sourceKey,
                          const std::string& destKey, CancelFlag cancel, const RenameProgress& progress);
S3Result<bool> createFolder(S3Client& client, const std::string& bucket, const std::string& name, CancelFlag cancel);

} // namespace ovrin::s3
