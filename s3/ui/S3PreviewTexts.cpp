/*
 * Words the preview dialogs: titles, reasons for a missing preview, archive summaries and download
 * progress, plus the paths for copies opened externally. noPreviewText is the entry point for a
 * preview without content and hands over to tooLargeText or imageFailureText according to the
 * stored reason. Sizes and counts go through S3BrowserModel, which keeps their format the same as
 * in the browser. The functions hold no state, and the path helpers only join strings without
 * touching the disk.
 */
#include "s3/ui/S3PreviewTexts.h"

#include "s3/browser/S3BrowserModel.h"
#include "s3/transfer/S3LocalNames.h"
#include "sftp/preview/FileTypes.h"
#include "sftp/preview/ImageDecoder.h"

namespace ovrin {

namespace {

std::string sizeText(uint64_t bytes) { return S3BrowserModel::formatSize(bytes); }

const char* archiveFormatName(int kind) {
    // The listing stores its kind as a plain int. A value outside the named cases falls to the
    // general word "Archive".
    switch (static_cast<ArchiveKind>(kind)) {
    case ArchiveKind::Zip:
        return "Zip archive";
    case ArchiveKind::Tar:
        return "Tar archive";
    case ArchiveKind::TarGz:
        return "Gzip-compressed tar archive";
    case ArchiveKind::Gzip:
        return "Gzip-compressed file";
    default:
        return "Archive";
    }
}

} // namespace

std::string previewSubtitleText(const std::string& name, uint64_t size) {
    return name + "  (" + sizeText(size) + ")";
}

std::string imageTitleText(const std::string& name, int width, int height, uint64_t size) {
    return name + "  (" + std::to_string(width) + "\u00d7" + std::to_string(height) + ", " + sizeText(size) + ")";
}

std::string tooLargeText(uint64_t size, uint64_t limit, int limitKind) {
    // 0 is text and 1 is image; every other value reads as archive, so a new kind of limit needs
    // its own branch here.
    const char* kind = limitKind == 0 ? "text" : limitKind == 1 ? "image" : "archive";
    return "This file is " + sizeText(size) + ", over the " + sizeText(limit) + " " + kind +
           " preview limit. Download it or open it externally.";
}

std::string imageFailureText(const RemotePreview& preview) {
    switch (static_cast<DecodeStatus>(preview.imageStatus)) {
    case DecodeStatus::NoCodec:
        return "Nothing on this system could read this image. It may need a codec you don't have, or the file may "
               "be damaged. Try opening it externally.";
    case DecodeStatus::TooLarge:
        return "This image is " + std::to_string(preview.imageWidth) + "\u00d7" + std::to_string(preview.imageHeight) +
               " pixels, too large to decode for preview. Download it or open it externally.";
    case DecodeStatus::Failed:
        return "Couldn't decode this image. It may be cut short or in an unsupported format.";
    // Any status not named above is reported as a header that could not be read.
    default:
        return "Couldn't read this image's header. It may be cut short or in an unsupported format.";
    }
}

std::string noPreviewText(const RemotePreview& preview, const std::string& name, uint64_t size) {
    switch (static_cast<NoPreviewReason>(preview.reason)) {
    case NoPreviewReason::TooLarge:
        // The limit and its kind come from the preview, while the size is the one the caller
        // passed in.
        return tooLargeText(size, preview.limitBytes, preview.tooLargeKind);
    case NoPreviewReason::ImageUndecodable:
        return imageFailureText(preview);
    case NoPreviewReason::ArchiveUnreadable:
        // The advice is appended directly, so the archive message has to be a complete sentence
        // with its own full stop.
        return preview.archive.message + " Download it or open it externally.";
    default:
        return unsupportedPreviewMessage(name);
    }
}

std::string archiveSummary(const ArchiveListing& listing) {
    std::string line = archiveFormatName(listing.kind);
    // A plain gzip file wraps a single stream, so a count would say nothing. Other kinds get one,
    // with the singular for exactly 1: "Tar archive · 1 entry".
    if (static_cast<ArchiveKind>(listing.kind) != ArchiveKind::Gzip)
        line += " \u00b7 " + S3BrowserModel::formatCount(listing.totalEntries) +
                (listing.totalEntries == 1 ? " entry" : " entries");
    return line;
}

std::string archiveMoreLine(const ArchiveListing& listing) {
    const uint64_t listed = listing.entries.size();
    // Both values are unsigned, so this test also keeps the subtraction below from wrapping round.
    // With 1100 entries and 1000 listed, the line says 100 more.
    if (listing.totalEntries <= listed) return {};
    return "\u2026 and " + S3BrowserModel::formatCount(listing.totalEntries - listed) + " more";
}

std::string archiveStoppedText(bool readTruncated, uint64_t bytesRead) {
    // A partial read is named first, as it explains the early stop by itself, whatever state the
    // archive is in.
    if (readTruncated)
        return "Only the first " + sizeText(bytesRead) + " of this file was read, so the listing stops there.";
    return "The listing stops early: the archive is damaged, cut short, or expands to more than can be read.";
}

std::string downloadProgressText(const remotefs::RemoteFsWorker::Progress& progress) {
    // Without a total there is nothing to measure against, so the amount done is left out as well.
    if (progress.total == 0) return "Downloading\u2026";
    return "Downloading\u2026  " + sizeText(progress.done) + " of " + sizeText(progress.total);
}

std::string previewReadFailedText(const std::string& message, const std::string& detail) {
    std::string text = "The file could not be read: " + message;
    if (!detail.empty()) text += "\n" + detail;
    return text;
}

std::string externalTempFolder(const std::string& configDir, int connectionId, uint64_t n) {
    // Connection 7 with n 2 gives "<configDir>/temp/s3-7-2".
    return configDir + "/temp/s3-" + std::to_string(connectionId) + "-" + std::to_string(n);
}

std::string externalOpenPath(const std::string& folder, unsigned request, const std::string& objectName) {
    // The request number keeps two objects of the same name apart, so opening the second does not
    // overwrite the first copy. Only the object name is sanitized; folder is used as given.
    return folder + "/" + std::to_string(request) + "/" + s3::sanitizeLocalName(objectName);
}

} // namespace ovrin
