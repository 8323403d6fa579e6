#pragma once

#include "s3/fs/S3Bulk.h"
#include "sftp/remotefs/RemoteFs.h"
#include "sftp/remotefs/RemoteFsWorker.h"

#include <cstdint>
#include <string>
#include <vector>

// What the object browser says about changing stored objects: name checks, the delete question, progress lines and
// the outcome of a rename, a delete or an emptied bucket. Pure text, so every sentence can be checked without a store.
namespace ovrin {

// Empty when the name may be used inside a folder; otherwise the sentence to show under the name field. Only the
// space counts as blank, and the name is not trimmed.
std::string validateObjectName(const std::string& name);

// "1 object", "2 objects": n in plain decimal, the singular only for exactly one.
std::string pluralCount(uint64_t n, const char* singular, const char* plural);

// The question before a delete of entries from location: what is named (one name in quotes, or counts of folders
// and objects), what happens inside folders, and that it cannot be undone.
std::string deleteQuestion(const std::vector<remotefs::RemoteEntry>& entries, const std::string& location);

// The result of a delete (emptyBucket false) or of emptying a bucket: the count removed, why it stopped early, and
// at most 50 keys that could not be removed.
std::string describeBulkDelete(const s3::BulkDeleteResult& result, bool emptyBucket);

// What a finished rename job tells the user; empty when the copy was made and the original removed.
std::string renameOutcomeText(const s3::RenameResult& result);

// The replace question when the new name is taken, and the message when that could not be checked.
std::string renameReplaceQuestion(const std::string& newName);
std::string renameCheckFailedText(const std::string& newName, const std::string& reason);

// Progress lines: "Processed 1,250…  photos/a.jpg" for deletes; "Copying…  1.50 KB of 3.00 KB" for a rename copy,
// empty while the copy's size is not known (the line stays as it was).
std::string deleteProgressText(const remotefs::RemoteFsWorker::Progress& progress);
std::string copyProgressText(const remotefs::RemoteFsWorker::Progress& progress);

// The empty-bucket confirmation's first paragraph.
std::string emptyBucketWarning(const std::string& bucket);

inline constexpr const char* kCannotChange = "This connection cannot make changes";

} // namespace ovrin
