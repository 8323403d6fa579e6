#pragma once

#include <cstddef>
#include <string>

// The object browser's transfer sentences and the small naming rules behind uploads and downloads, kept apart from
// the pane so they can be checked without widgets, a queue or a store.
namespace ovrin {

// "The file already exists" for a single item; otherwise "1 of 3 files already exists" or "2 of 7 files already
// exist", the counts grouped by "," in threes.
std::string countPhrase(size_t existing, size_t total, const std::string& singular, const std::string& plural);

// A local folder's last component, one trailing separator ("/" or "\") ignored; the whole path when that leaves
// nothing (a root such as "/").
std::string folderDisplayName(const std::string& localFolder);

// The object key a picked file goes to: the location followed by the path's last component.
std::string uploadKeyFor(const std::string& location, const std::string& localPath);

// The prompts when some targets already exist.
std::string uploadConflictMessage(size_t existing, size_t total, const std::string& location);
std::string folderUploadConflictMessage(size_t existing, size_t total, const std::string& remoteRoot);
std::string downloadConflictMessage(size_t conflicts, size_t total, const std::string& destination);

inline constexpr const char* kReplaceObjectsTitle = "Replace existing objects?";
inline constexpr const char* kReplaceFilesTitle = "Replace existing files?";
inline constexpr const char* kUploadCheckFailed = "Could not check what is already there: ";
inline constexpr const char* kCannotCheck = "This connection cannot be checked";

// "There are no files in <name> to upload."
std::string emptyFolderUploadMessage(const std::string& folderName);

} // namespace ovrin
