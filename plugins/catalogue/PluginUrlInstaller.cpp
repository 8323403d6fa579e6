/*
 * Streams an HTTPS response body straight to disk and hashes the finished file. The body callback
 * can only answer the HTTP client with false, so it leaves its reason for stopping in captured
 * flags, which are read once the transfer returns. Failures after the file is open go through one
 * lambda that closes and deletes it and clears the result, so ok comes only with a complete,
 * hashed file.
 */
#include "plugins/catalogue/PluginUrlInstaller.h"

#include "app/platform/HttpClient.h"
#include "app/platform/SigV4Signer.h"
#include "app/platform/UniqueFd.h"
#include "plugins/catalogue/CatalogueHttp.h"
#include "plugins/catalogue/PackageInstaller.h"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace ovrin {
namespace {

constexpr int32_t kConnectTimeoutMs = 30000;
constexpr int32_t kTotalTimeoutMs = 300000;
constexpr int32_t kMaxRedirects = 5;
// How libcurl words a refused write and an HTTP error status; the texts reach the user after "Network error: ".
constexpr const char* kWriteErrorText = "Failed writing received data to disk";
constexpr const char* kHttpErrorText = "HTTP response code said error";

} // namespace

PluginUrlInstaller::DownloadResult PluginUrlInstaller::download(const std::string& url, const std::string& destPath,
                                                                int64_t maxBytes, std::atomic<int>* percent,
                                                                const std::atomic<bool>* cancel) {
    DownloadResult result;
    if (!startsWithHttpsNoCase(url)) {
        result.error = "Only https:// URLs are allowed";
        return result;
    }
    std::error_code ec;
    // O_EXCL makes the open below fail while anything is still at destPath, so an old file has to
    // go first. A failed removal is not checked here; it surfaces as the open error.
    std::filesystem::remove(destPath, ec);
    int fd = ::open(destPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        result.error = "Could not open temp file for writing";
        return result;
    }
    // An fd of -1 means the descriptor is already closed, which keeps this from closing it twice.
    auto discard = [&](std::string error) {
        if (fd >= 0) ::close(fd);
        fd = -1;
        std::filesystem::remove(destPath, ec);
        result = DownloadResult{};
        result.error = std::move(error);
        return result;
    };

    std::unique_ptr<http::IHttpClient> client = http::makeCurlHttpClient();
    if (!client) return discard("Failed to initialize HTTP client");

    int64_t written = 0;
    bool exceeded = false;
    bool writeFailed = false;
    int writeErrno = 0;
    // A full disk is told as such: the user can act on it, and the generic text hides it.
    const auto writeFailure = [&] {
        std::string text = std::string("Network error: ") + kWriteErrorText;
        if (writeErrno != 0) text += " (" + fileErrorReason(writeErrno) + ")";
        return text;
    };
    http::HttpRequest request;
    request.url = url;
    request.connectTimeoutMs = kConnectTimeoutMs;
    request.totalTimeoutMs = kTotalTimeoutMs;
    request.maxRedirects = kMaxRedirects;
    request.caFile = catalogueCaBundle();
    request.cancel = cancel;
    request.expectedStatus = 200;
    request.maxResponseBytes = 65536;  // the body of an error answer, which is not kept
    // The cap is tested before writing, so the file never grows past maxBytes. With a cap of
    // 5242880 and 5242000 bytes written, a chunk of 880 still fits and one of 881 is refused
    // whole.
    request.onBody = [&](std::string_view chunk) {
        if (cancel && cancel->load()) return false;
        if (written + static_cast<int64_t>(chunk.size()) > maxBytes) {
            exceeded = true;
            return false;
        }
        if (!writeAll(fd, chunk.data(), chunk.size())) {
            // Saved at once, since later calls may overwrite errno before the message is built.
            writeErrno = errno;
            writeFailed = true;
            return false;
        }
        written += static_cast<int64_t>(chunk.size());
        return true;
    };
    if (percent) {
        request.onDownload = [percent](uint64_t now, uint64_t total) {
            if (total == 0) return;
            // 1310720 of 5242880 bytes gives 25. An unknown length leaves the last value standing.
            uint64_t p = now * 100 / total;
            percent->store(static_cast<int>(p > 100 ? 100 : p));
        };
    }
    const http::HttpResult r = client->perform(request);

    // Tested before the client's own error, which would not name the size limit. The division is
    // whole: 5242880 shows as 5 MiB.
    if (exceeded)
        return discard("Download exceeded the maximum allowed size (" + std::to_string(maxBytes / 1048576) + " MiB)");
    // A cancel that arrives once the transfer has succeeded does not throw the file away.
    if (cancel && cancel->load() && !r.ok) return discard("cancelled");
    if (writeFailed) return discard(writeFailure());
    if (r.cancelled) return discard("cancelled");
    if (!r.ok) {
        // An answer other than 200 that carried a body ends in the client's status error; its status says more.
        if (r.status >= 400) return discard(std::string("Network error: ") + kHttpErrorText + " (HTTP " + std::to_string(r.status) + ")");
        if (r.status >= 200 && r.status != 200 && r.status < 300) return discard("Server returned HTTP " + std::to_string(r.status));
        std::string error = "Network error: " + r.error;
        if (r.status >= 1) error += " (HTTP " + std::to_string(r.status) + ")";
        return discard(std::move(error));
    }
    if (r.status >= 400) return discard(std::string("Network error: ") + kHttpErrorText + " (HTTP " + std::to_string(r.status) + ")");
    if (r.status != 200) return discard("Server returned HTTP " + std::to_string(r.status));
    // A write error may be reported only at close, so success waits for it.
    if (::close(fd) != 0) {
        writeErrno = errno;
        fd = -1;
        return discard(writeFailure());
    }
    fd = -1;
    // Hashed from the closed file, so the digest covers what is on disk.
    std::string hash = http::sha256FileHex(destPath);
    if (hash.empty()) return discard("Could not hash the downloaded file");
    result.ok = true;
    result.bytes = written;
    result.sha256 = std::move(hash);
    spdlog::info("PluginUrlInstaller: downloaded {} bytes from {}", written, http::urlForLog(url));
    return result;
}

} // namespace ovrin
