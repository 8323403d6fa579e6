/*
 * Picks a preview kind for a remote file, first by its name and then by its content, and hands it
 * to the builder for an archive, an image or text. When the name settles nothing, a head is read
 * once and passed along, so a short file needs no second read. Each builder compares the listed
 * size with its limit before it reads. A failed read leaves as the error of the Result, while
 * unusable content becomes a preview with a reason.
 */
#include "sftp/preview/RemotePreview.h"

#include "sftp/preview/FileTypes.h"
#include "sftp/preview/ImageDecoder.h"

#include <optional>
#include <utility>

namespace ovrin {

namespace {

// Serves both as the size of the first read and as the test for a complete file, so the two uses
// must keep the same number.
constexpr std::uint64_t kHeadBytes = 512;
// These are the values of tooLargeKind; its default of 3 matches none of them.
constexpr int kTooLargeText = 0;
constexpr int kTooLargeImage = 1;
constexpr int kTooLargeArchive = 2;

// The kind stays at its default, NoPreview; limit is the bound that was exceeded, not the size of
// the file.
RemotePreview tooLargePreview(int kind, std::uint64_t limit) {
    RemotePreview preview;
    preview.reason = static_cast<int>(NoPreviewReason::TooLarge);
    preview.tooLargeKind = kind;
    preview.limitBytes = limit;
    return preview;
}

// The body of the preview: a head shorter than 512 bytes is already the whole file, so it is not read again.
remotefs::Result<std::string> readBody(remotefs::IRemoteFs& fs, const std::string& path,
                                       std::optional<std::string>& head, std::uint64_t limit,
                                       const std::atomic<bool>* cancel) {
    // A 300-byte head is complete, but one of exactly 512 bytes may have more behind it and is
    // read again from the start. The move gives the head away, so a builder calls this once.
    if (head && head->size() < kHeadBytes) return std::move(*head);
    return fs.read(path, limit, cancel);
}

remotefs::Result<RemotePreview> archivePreview(remotefs::IRemoteFs& fs, const std::string& path,
                                               const std::string& name, std::uint64_t size, ArchiveKind kind,
                                               std::optional<std::string>& head, const PreviewLimits& limits,
                                               const std::atomic<bool>* cancel) {
    const bool tooBig = size > limits.imageMaxBytes;
    // A zip's directory sits at its end, so its first part lists nothing.
    if (tooBig && kind == ArchiveKind::Zip) return tooLargePreview(kTooLargeArchive, limits.imageMaxBytes);
    auto data = readBody(fs, path, head, limits.imageMaxBytes, cancel);
    // The error is a member, which a return does not move by itself; the explicit move hands its
    // strings to the new Result.
    if (!data.ok()) return std::move(data.error);
    RemotePreview preview;
    preview.archive = listArchive(kind, *data.value, name, limits.archive);
    if (!preview.archive.message.empty()) {
        // The cut at the limit may be what made the listing fail, so an oversized archive counts
        // as too large, not as unreadable.
        if (tooBig) return tooLargePreview(kTooLargeArchive, limits.imageMaxBytes);
        preview.reason = static_cast<int>(NoPreviewReason::ArchiveUnreadable);
        return preview;
    }
    preview.kind = static_cast<int>(PreviewKind::Archive);
    preview.truncated = tooBig;
    if (tooBig) preview.archive.incomplete = true;
    return preview;
}

remotefs::Result<RemotePreview> imagePreview(remotefs::IRemoteFs& fs, const std::string& path, std::uint64_t size,
                                             std::optional<std::string>& head, const PreviewLimits& limits,
                                             const std::atomic<bool>* cancel) {
    if (size > limits.imageMaxBytes) return tooLargePreview(kTooLargeImage, limits.imageMaxBytes);
    auto data = readBody(fs, path, head, limits.imageMaxBytes, cancel);
    if (!data.ok()) return std::move(data.error);
    DecodedImage image = decodeImage(*data.value, static_cast<std::int64_t>(limits.maxPixels));
    data.value.reset();  // the encoded bytes are not needed beside the pixels
    RemotePreview preview;
    if (image.status == DecodeStatus::Ok) {
        preview.kind = static_cast<int>(PreviewKind::Image);
        preview.width = image.width;
        preview.height = image.height;
        preview.pixels = std::move(image.pixels);
    } else {
        // This covers every decoder status but Ok. With maxPixels at 100,000,000, a 20,000 ×
        // 20,000 image has 400,000,000 pixels and ends here with the decoder's TooLarge, even if
        // its file is within the byte limit.
        preview.reason = static_cast<int>(NoPreviewReason::ImageUndecodable);
        preview.imageStatus = static_cast<int>(image.status);
        preview.imageWidth = image.width;
        preview.imageHeight = image.height;
    }
    return preview;
}

remotefs::Result<RemotePreview> textPreview(remotefs::IRemoteFs& fs, const std::string& path, std::uint64_t size,
                                            std::optional<std::string>& head, const PreviewLimits& limits,
                                            const std::atomic<bool>* cancel) {
    if (size > limits.textMaxBytes) return tooLargePreview(kTooLargeText, limits.textMaxBytes);
    auto data = readBody(fs, path, head, limits.textMaxBytes, cancel);
    if (!data.ok()) return std::move(data.error);
    RemotePreview preview;
    preview.kind = static_cast<int>(PreviewKind::Text);
    preview.text = std::move(*data.value);
    return preview;
}

}  // namespace

remotefs::Result<RemotePreview> buildRemotePreview(remotefs::IRemoteFs& fs, const std::string& path,
                                                   const std::string& name, std::uint64_t size,
                                                   const PreviewLimits& limits, const std::atomic<bool>* cancel) {
    // The name is tried with an empty head first; if it names an archive, head stays unset and the
    // body is the only read.
    ArchiveKind archive = archiveKindOf(name, {});
    std::optional<ContentKind> content;
    std::optional<std::string> head;
    if (archive == ArchiveKind::None) {
        content = classifyByExtension(name);
        if (!content) {
            auto read = fs.read(path, kHeadBytes, cancel);
            if (!read.ok()) return std::move(read.error);
            head = std::move(read.value);
            archive = archiveKindOf(name, *head);
            if (archive == ArchiveKind::None) content = sniffContent(*head);
        }
    }
    if (archive != ArchiveKind::None) return archivePreview(fs, path, name, size, archive, head, limits, cancel);
    // content is set here: either the extension gave it or, with no archive found in the head,
    // sniffContent did.
    switch (*content) {
    case ContentKind::Image:
        return imagePreview(fs, path, size, head, limits, cancel);
    case ContentKind::Data: {
        RemotePreview preview;
        preview.reason = static_cast<int>(NoPreviewReason::DataFile);
        return preview;
    }
    case ContentKind::Text:
        break;
    }
    return textPreview(fs, path, size, head, limits, cancel);
}

}  // namespace ovrin
