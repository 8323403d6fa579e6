#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace ovrin {

// The one capped HTTPS download of package archives. Stateless; runs on the caller's worker thread.
class PluginUrlInstaller final {
public:
    struct DownloadResult {
        bool ok = false;
        std::string error;  // a sentence for the user when !ok
        int64_t bytes = 0;
        std::string sha256;  // 64 lower-case hex digits of the file written
    };

    static constexpr int64_t kMaxArchiveBytes = 5242880;

    // Streams the body of `url` (https only, any letter case) into a new file at `destPath` (anything there is
    // deleted first; the file is created 0600 with O_EXCL|O_NOFOLLOW), refusing more than `maxBytes`. `percent`
    // (may be null) receives 0..100 while the length is known; `cancel` (may be null) stops the transfer within a few
    // dozen milliseconds, also while connecting. On every failure the file is gone.
    static DownloadResult download(const std::string& url, const std::string& destPath, int64_t maxBytes,
                                   std::atomic<int>* percent, const std::atomic<bool>* cancel);
};

} // namespace ovrin
