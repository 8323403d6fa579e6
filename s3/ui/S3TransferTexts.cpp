/*
 * Words the questions and notices around uploads and downloads, and derives names and keys from
 * local paths. The conflict messages share countPhrase, so their counting and grammar stay alike.
 */
#include "s3/ui/S3TransferTexts.h"

#include "s3/browser/S3BrowserModel.h"

namespace ovrin {

std::string countPhrase(size_t existing, size_t total, const std::string& singular, const std::string& plural) {
    // With a single item the count is dropped and existing is not looked at, so call this only
    // when there is a conflict. Otherwise 3 of 12 gives "3 of 12 files already exist".
    if (total == 1) return "The " + singular + " already exists";
    return S3BrowserModel::formatCount(existing) + " of " + S3BrowserModel::formatCount(total) + " " + plural +
           (existing == 1 ? " already exists" : " already exist");
}

std::string folderDisplayName(const std::string& localFolder) {
    std::string path = localFolder;
    if (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    const size_t cut = path.find_last_of("/\\");
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    // A bare "/" leaves no name once the separator is gone, so the path itself is shown.
    return name.empty() ? localFolder : name;
}

std::string uploadKeyFor(const std::string& location, const std::string& localPath) {
    const size_t cut = localPath.find_last_of("/\\");
    // No separator is added, so location must end in "/": "bkt/docs/" with "/tmp/a.txt" gives
    // "bkt/docs/a.txt".
    return location + (cut == std::string::npos ? localPath : localPath.substr(cut + 1));
}

std::string uploadConflictMessage(size_t existing, size_t total, const std::string& location) {
    return countPhrase(existing, total, "file", "files") + " in " + location + ".";
}

std::string folderUploadConflictMessage(size_t existing, size_t total, const std::string& remoteRoot) {
    // remoteRoot comes without a trailing slash, so it is added here.
    return countPhrase(existing, total, "file", "files") + " under " + remoteRoot + "/.";
}

std::string downloadConflictMessage(size_t conflicts, size_t total, const std::string& destination) {
    return countPhrase(conflicts, total, "item", "items") + " in \"" + folderDisplayName(destination) +
           "\". Replacing overwrites files with the same name; anything else in a folder is kept.";
}

std::string emptyFolderUploadMessage(const std::string& folderName) {
    return "There are no files in " + folderName + " to upload.";
}

} // namespace ovrin
