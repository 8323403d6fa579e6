#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ovrin {

class SftpChannel;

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
// channel's texts. UI thread only; the channel must outlive it.
class SftpFs final {
public:
    explicit SftpFs(SftpChannel* channel) : channel_(channel) {}
    SftpFs(const SftpFs&) = delete;
    SftpFs& operator=(const SftpFs&) = delete;

    // The channel's listing with every symlink's target read (an unreadable one is logged and left empty).
    std::vector<SftpFileEntry> listDir(const std::string& path);
    // Depth first; links are removed, never followed. The first failure propagates; what was removed stays removed.
    // A listed name that is not a plain name ("", ".", "..", or one holding "/") stops it before anything of that
    // name is touched, so a hostile listing cannot steer it out of the folder.
    void removeRecursive(const std::string& path);
    void unlink(const std::string& path);
    void mkdir(const std::string& path, int mode);
    void rename(const std::string& oldPath, const std::string& newPath);
    void setPermissions(const std::string& path, int mode);
    std::string readFile(const std::string& path, uint64_t maxBytes);
    // Copies the remote file into `localPath` (truncated), chunk by chunk: never the whole file in memory. Local
    // failures throw "Failed to open local file: " / "Failed to write local file: " + the local path.
    void downloadToLocal(const std::string& remotePath, const std::string& localPath);
    std::string homeDirectory();

private:
    SftpChannel* channel_;
};

} // namespace ovrin
