/*
 * Builds the sentences shown around deleting, renaming and emptying in the object browser. The
 * functions keep no state and only turn their arguments into text, so they can be called in any
 * order. Questions and name checks come before an operation, progress lines during it, and the
 * outcome functions read the finished result. In the validation and rename outcome functions an
 * empty string means there is nothing to report, so callers must test for it.
 */
#include "s3/ui/S3ChangeTexts.h"

#include "s3/browser/S3BrowserModel.h"

#include <algorithm>

namespace ovrin {

namespace {

constexpr size_t kListedFailures = 50;

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

} // namespace

std::string validateObjectName(const std::string& name) {
    // One test covers both the empty string and a run of spaces, since neither has a character
    // other than a space.
    if (name.find_first_not_of(' ') == std::string::npos) return "Enter a name.";
    if (name.find('/') != std::string::npos) return "A name cannot contain a slash.";
    return {};
}

std::string pluralCount(uint64_t n, const char* singular, const char* plural) {
    return std::to_string(n) + " " + (n == 1 ? singular : plural);
}

// A single entry is quoted by name whether it is a folder or an object; otherwise counts are used,
// so two folders and three objects read "2 folders and 3 objects". The folder warning depends on
// the folder count alone, so it also appears for one folder among many objects. An empty list
// would read "0 objects".
std::string deleteQuestion(const std::vector<remotefs::RemoteEntry>& entries, const std::string& location) {
    const auto folders = static_cast<uint64_t>(
        std::count_if(entries.begin(), entries.end(), [](const remotefs::RemoteEntry& e) { return e.isDirectory; }));
    const uint64_t objects = entries.size() - folders;
    std::string named;
    if (entries.size() == 1)
        named = quoted(entries.front().name);
    else if (folders == 0)
        named = pluralCount(objects, "object", "objects");
    else if (objects == 0)
        named = pluralCount(folders, "folder", "folders");
    else
        named = pluralCount(folders, "folder", "folders") + " and " + pluralCount(objects, "object", "objects");
    std::string text = "Delete " + named + " from " + location + "?";
    if (folders == 1) text += "\nEverything inside the folder will be removed.";
    if (folders >= 2) text += "\nEverything inside the folders will be removed.";
    return text + "\nThis cannot be undone.";
}

// emptyBucket only decides whether discarded uploads are mentioned; the other sentences depend on
// the result itself. The count of removed objects comes first even after an early stop, because
// those deletions stand.
std::string describeBulkDelete(const s3::BulkDeleteResult& result, bool emptyBucket) {
    std::string text = "Removed " + S3BrowserModel::formatCount(result.deleted) +
                       (result.deleted == 1 ? " object" : " objects");
    if (emptyBucket && result.uploadsAborted > 0)
        text += " and discarded " + pluralCount(result.uploadsAborted, "unfinished upload", "unfinished uploads");
    text += ".";
    // A cancel is tested before other errors so that it gets its own wording instead of the
    // error's message.
    if (result.error.kind == s3::Cancelled)
        text += "\nStopped before finishing, as asked. What was removed stays removed.";
    else if (result.error.kind != s3::None)
        text += "\nStopped before finishing: " + result.error.message;
    if (result.uploadsUnsupported)
        text += "\nThis store cannot list unfinished uploads, so any there are were left in place.";
    if (!result.failures.empty()) {
        text += "\n\n" + pluralCount(result.failures.size(), "object", "objects") + " could not be removed:";
        // With 53 failures, 50 are listed and the last line says 3 more; with exactly 50 there is
        // no such line.
        const size_t listed = std::min(result.failures.size(), kListedFailures);
        for (size_t i = 0; i < listed; ++i) {
            const s3::S3DeleteError& f = result.failures[i];
            text += "\n" + f.key;
            if (!f.versionId.empty()) text += " (version " + f.versionId + ")";
            // A failure without a code still gets a word after the dash. With version v1, code
            // AccessDenied and message Denied, the line is the key, then "(version v1) —
            // AccessDenied: Denied".
            text += " \u2014 " + (f.code.empty() ? std::string("refused") : f.code);
            if (!f.message.empty()) text += ": " + f.message;
        }
        if (result.failures.size() > kListedFailures)
            text += "\n\u2026 and " + S3BrowserModel::formatCount(result.failures.size() - kListedFailures) + " more.";
    }
    return text;
}

// The order of the tests matters. Success is judged by the two flags, so a finished rename stays
// silent even if the result carries an error. After a cancel, a copy known to exist is tested
// before one that only may exist, so the firmer statement wins.
std::string renameOutcomeText(const s3::RenameResult& result) {
    if (result.copied && result.sourceRemoved) return {};
    if (result.error.kind == s3::Cancelled) {
        if (result.copied) return "Stopped. The copy was made and the original was kept, so both exist.";
        if (result.copyMayExist)
            return "Stopped. The original was kept. The copy may have been made: check for it under the new name.";
        return "Stopped. The original was kept.";
    }
    std::string text = result.error.message;
    // When the copy was made but the job failed later, the error message stands alone, since
    // "unchanged" and "may be a copy" describe only the case without a confirmed copy.
    if (!result.copied) {
        text += "\nThe original is unchanged.";
        if (result.copyMayExist) text += " There may be a copy under the new name.";
    }
    return text;
}

std::string renameReplaceQuestion(const std::string& newName) {
    return quoted(newName) + " already exists here. Renaming will replace it.";
}

std::string renameCheckFailedText(const std::string& newName, const std::string& reason) {
    return "Could not check whether " + quoted(newName) + " already exists: " + reason;
}

// done is shown as a number of items here, while copyProgressText shows the same field as a size,
// so each function suits only its own kind of job.
std::string deleteProgressText(const remotefs::RemoteFsWorker::Progress& progress) {
    return "Processed " + S3BrowserModel::formatCount(progress.done) + "\u2026  " + progress.current;
}

std::string copyProgressText(const remotefs::RemoteFsWorker::Progress& progress) {
    if (progress.total == 0) return {};
    return "Copying\u2026  " + S3BrowserModel::formatSize(progress.done) + " of " +
           S3BrowserModel::formatSize(progress.total);
}

std::string emptyBucketWarning(const std::string& bucket) {
    return "This permanently removes everything in " + quoted(bucket) +
           ": every object, every older version, every delete marker and every unfinished upload. The bucket itself "
           "is kept. This cannot be undone.";
}

} // namespace ovrin
