#pragma once

// Turns a remote file into what a pane can show (text, pixels, an archive's contents) or the reason it cannot,
// reading as little as possible: at most a 512-byte head when the name does not tell the type, then one body read
// bounded by the limit for its kind. Runs on a worker thread; touches no shared state.

#include "sftp/preview/ArchiveListing.h"
#include "sftp/remotefs/RemoteFs.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace ovrin {

struct PreviewLimits {
    std::uint64_t textMaxBytes = 0;
    std::uint64_t imageMaxBytes = 0;  // also the most bytes read from an archive
    std::uint64_t maxPixels = 0;
    ArchiveLimits archive;
};

enum class PreviewKind : int { Text = 0, Image = 1, Archive = 2, NoPreview = 3 };

enum class NoPreviewReason : int {
    NoReason = 0,
    DataFile = 1,           // the content has no built-in preview
    TooLarge = 2,           // larger than the limit for its kind
    ImageUndecodable = 3,
    ArchiveUnreadable = 4,
};

struct RemotePreview {
    int kind = static_cast<int>(PreviewKind::NoPreview);
    std::string text;  // the file's first bytes exactly as read
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // RGBA, as the image decoder gives them
    ArchiveListing archive;            // also carries the message of an unreadable archive
    bool truncated = false;            // only the first part of a larger archive was listed
    int reason = static_cast<int>(NoPreviewReason::NoReason);
    int tooLargeKind = 3;  // for TooLarge: 0 text, 1 image, 2 archive
    std::uint64_t limitBytes = 0;
    int imageStatus = 0;  // for ImageUndecodable: the decoder's status and the size it reported
    int imageWidth = 0;
    int imageHeight = 0;
};

// `path` is what the file system reads, `name` the file name whose extension is tested, `size` the listed size.
// A failed read (a cancel included) ends the build with that read's error; bad content is a preview with a reason.
remotefs::Result<RemotePreview> buildRemotePreview(remotefs::IRemoteFs& fs, const std::string& path,
                                                   const std::string& name, std::uint64_t size,
                                                   const PreviewLimits& limits, const std::atomic<bool>* cancel);

}  // namespace ovrin
