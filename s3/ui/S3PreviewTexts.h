#pragma once

#include "sftp/preview/RemotePreview.h"
#include "sftp/remotefs/RemoteFsWorker.h"

#include <cstdint>
#include <string>

// The object browser's preview sentences and the paths of its opened copies, kept apart from the pane so they can
// be checked without widgets or a store.
namespace ovrin {

// "notes.txt  (1.50 KB)".
std::string previewSubtitleText(const std::string& name, uint64_t size);
// "photo.jpg  (4032×3024, 2.31 MB)".
std::string imageTitleText(const std::string& name, int width, int height, uint64_t size);

// Why a preview that came back without content shows nothing: the sentence of the no-preview dialog for the
// builder's reason, given the object's name and size. Empty when the type has nothing particular to say.
std::string noPreviewText(const RemotePreview& preview, const std::string& name, uint64_t size);
// The sentence for an image that could not be decoded, by the decoder's status.
std::string imageFailureText(const RemotePreview& preview);
// "This file is 9.00 MB, over the 8.00 MB image preview limit. Download it or open it externally."
std::string tooLargeText(uint64_t size, uint64_t limit, int limitKind);

// "Zip archive · 42 entries"; a gzip-compressed single file has no count.
std::string archiveSummary(const ArchiveListing& listing);
// "… and 100 more" when the archive holds more entries than were listed, else empty.
std::string archiveMoreLine(const ArchiveListing& listing);
// Why a listing stops before the archive's end.
std::string archiveStoppedText(bool readTruncated, uint64_t bytesRead);

// "Downloading…  1.50 MB of 3.00 MB"; just "Downloading…" while the total is unknown.
std::string downloadProgressText(const remotefs::RemoteFsWorker::Progress& progress);

// "The file could not be read: <message>", then the detail on a line of its own when there is one.
std::string previewReadFailedText(const std::string& message, const std::string& detail);

// <configDir>/temp/s3-<connection id>-<n>: one folder per pane for the copies it opens.
std::string externalTempFolder(const std::string& configDir, int connectionId, uint64_t n);
// <folder>/<request>/<safe local name>: every request gets a fresh sub-folder.
std::string externalOpenPath(const std::string& folder, unsigned request, const std::string& objectName);

inline constexpr const char* kNoViewerText = "Ovrin can't display this file type in the built-in viewer.";
inline constexpr const char* kEmptyArchiveText = "This archive is empty.";
inline constexpr const char* kAnotherOperationRunning =
    "Another operation is still running. Try again when it has finished.";
inline constexpr const char* kNoApplicationText =
    "Couldn't open the file. No application is associated with this type.";
inline constexpr const char* kDownloadFailedPrefix = "The file could not be downloaded: ";

} // namespace ovrin
