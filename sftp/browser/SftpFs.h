#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace ovrin {

class SftpChannel;
struct SftpEntry;

// One directory entry as the browser sees it. A symlink is neither a directory nor a file: `isDir` is false for
// it whatever it points at.
struct SftpFileEntry {
    std::string name;
    uint64_t size = 0;
    uint32_t permissions = 0;
    uint64_t mtime = 0;
    bool isDir = false;
    bool isSymlink = false;
    std::string linkTarget;  // as the server returned it; empty when not a link or when it could not be read
};

// The directory and the name with one "/" between them ("" + "x" gives "x").
std::string joinSftpPath(const std::string& dir, const std::string& name);

// The pane's view of its channel: the channel's operations plus the few composite ones the pane needs. Throws the
// channel's texts. Used by the thread that owns the channel (the pane's session worker); the channel must outlive
// it. A raised `cancel` stops the composite operations between two requests.
class SftpFs final {
public:
    explicit SftpFs(SftpChannel* channel) : channel_(channel) {}
    SftpFs(const SftpFs&) = delete;
    SftpFs& operator=(const SftpFs&) = delete;

    // The channel's listing with every symlink's target read.
    std::vector<SftpFileEntry> listDir(const std::string& path, const std::atomic<bool>* cancel = nullptr);
    // Reads the target of every symlink among `entries`, listed from `dir`. A link the server will not resolve is
    // logged and keeps an empty target; a connection that broke fails the whole listing at once, so a silent
    // server costs one time-out, not one per link.
    std::vector<SftpFileEntry> readLinkTargets(const std::string& dir, const std::vector<SftpEntry>& entries,
                                               const std::atomic<bool>* cancel = nullptr);
    // Depth first; links are removed, never followed. The first failure propagates; what was removed stays removed.
    // A listed name that is not a plain name ("", ".", "..", or one holding "/") stops it before anything of that
    // name is touched, so a hostile listing cannot steer it out of the folder, and a tree deeper than
    // SftpChannel::kMaxTreeDepth below `path` is refused before its deepest level is touched.
    void removeRecursive(const std::string& path, const std::atomic<bool>* cancel = nullptr);
    void unlink(const std::string& path);
    void mkdir(const std::string& path, int mode);
    void rename(const std::string& oldPath, const std::string& newPath);
    void setPermissions(const std::string& path, int mode);
    std::string readFile(const std::string& path, uint64_t maxBytes);
    // Whether the server has something under `path` (links not followed). A broken connection throws.
    bool exists(const std::string& path);
    // Sends a keep-alive on an idle connection when one is due; never throws.
    void keepAlive() noexcept;
    // Empty while the connection works; else why it does not (SftpChannel::brokenReason).
    std::string brokenReason() const;
    // Copies the remote file into `localPath` (truncated), chunk by chunk: never the whole file in memory. Local
    // failures throw "Failed to open local file: " / "Failed to write local file: " + the local path.
    void downloadToLocal(const std::string& remotePath, const std::string& localPath);
    std::string homeDirectory();

private:
    void removeTree(const std::string& top, const std::string& path, int depth, const std::atomic<bool>* cancel);

    SftpChannel* channel_;
};

} // namespace ovrin
