/*
 * Adapts SftpChannel to what the browser needs, mostly by forwarding calls and letting the
 * channel's exceptions through. It adds work in four places: link targets are read after a
 * listing, folders are deleted recursively, a stat becomes a yes or no, and local file errors are
 * reworded. Where a failure may be swallowed, channel_->broken() decides: a refused request can be
 * passed over, a lost connection is thrown on.
 */
#include "sftp/browser/SftpFs.h"

#include "app/platform/LogEscape.h"
#include "sftp/channel/SftpChannel.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <stdexcept>

namespace ovrin {

namespace {

// Guards the paths built during a delete: joined to a folder, ".." would name its parent and "a/b"
// something further down.
bool plainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The channel's local-file texts, in the wording this facade promises.
std::string localText(const std::string& what, const std::string& localPath) {
    // Both prefixes must match the texts SftpChannel::download throws, letter for letter;
    // otherwise the message passes through unchanged.
    const std::string openPrefix = "SFTP: Failed to open local file: ";
    const std::string writePrefix = "SFTP: Write error on local file: ";
    if (what.rfind(openPrefix, 0) == 0) return "Failed to open local file: " + localPath;
    if (what.rfind(writePrefix, 0) == 0) return "Failed to write local file: " + localPath;
    return what;
}

} // namespace

std::string joinSftpPath(const std::string& dir, const std::string& name) {
    // An empty directory adds no slash, so a relative name stays relative instead of moving to the
    // root.
    if (dir.empty() || dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

std::vector<SftpFileEntry> SftpFs::listDir(const std::string& path, const std::atomic<bool>* cancel) {
    return readLinkTargets(path, channel_->listDir(path, cancel), cancel);
}

std::vector<SftpFileEntry> SftpFs::readLinkTargets(const std::string& dir, const std::vector<SftpEntry>& entries,
                                                   const std::atomic<bool>* cancel) {
    std::vector<SftpFileEntry> out;
    out.reserve(entries.size());
    for (const SftpEntry& e : entries) {
        // Filled by position, so the order here has to follow the fields of SftpFileEntry.
        SftpFileEntry f{e.name, e.size, e.permissions, e.mtime, e.isDir, e.isSymlink, {}};
        if (f.isSymlink) {
            // Checked just for links, since they alone cost a request in this loop.
            if (cancel && cancel->load())
                throw std::runtime_error("SFTP: Failed to read directory '" + dir + "': The listing was cancelled.");
            try {
                f.linkTarget = channel_->readlink(joinSftpPath(dir, e.name));
            } catch (const std::exception& ex) {
                if (channel_->broken()) throw;
                spdlog::warn("SFTP: Failed to resolve symlink '{}': {}", escapeForLog(e.name), escapeForLog(ex.what()));
            }
        }
        out.push_back(std::move(f));
    }
    return out;
}

void SftpFs::removeRecursive(const std::string& path, const std::atomic<bool>* cancel) {
    removeTree(path, path, 0, cancel);
}

void SftpFs::removeTree(const std::string& top, const std::string& path, int depth,
                        const std::atomic<bool>* cancel) {
    // The starting folder has depth 0, so a folder at exactly the limit is still processed. The
    // check comes before the listing; siblings handled earlier may already be gone.
    if (depth > SftpChannel::kMaxTreeDepth)
        throw std::runtime_error("SFTP: '" + top + "' holds folders more than " +
                                 std::to_string(SftpChannel::kMaxTreeDepth) +
                                 " levels deep; nothing was deleted below '" + path + "'.");
    const auto entries = listDir(path, cancel);
    // A separate pass over all names before the first delete, so a bad name at the end of the
    // listing still leaves this whole folder untouched.
    for (const auto& e : entries)
        if (!plainName(e.name))
            throw std::runtime_error("SFTP: The server listed the name '" + e.name + "' in '" + path +
                                     "', which is not a file name; nothing was deleted there.");
    for (const auto& e : entries) {
        if (cancel && cancel->load())
            throw std::runtime_error("SFTP: The delete of '" + top + "' was cancelled; part of it may be gone.");
        const std::string child = joinSftpPath(path, e.name);
        // A link has isDir false whatever it points at, so it is unlinked and its target stays.
        if (e.isDir)
            removeTree(top, child, depth + 1, cancel);
        else
            channel_->unlink(child);
    }
    // Comes last because a server refuses to remove a folder that still has entries.
    channel_->rmdir(path);
}

void SftpFs::unlink(const std::string& path) { channel_->unlink(path); }
void SftpFs::mkdir(const std::string& path, int mode) { channel_->mkdir(path, mode); }
void SftpFs::rename(const std::string& oldPath, const std::string& newPath) { channel_->rename(oldPath, newPath); }
void SftpFs::setPermissions(const std::string& path, int mode) { channel_->setPermissions(path, mode); }
std::string SftpFs::readFile(const std::string& path, uint64_t maxBytes) { return channel_->readFile(path, maxBytes); }
// SFTP servers resolve "." to the directory a session starts in, usually the user's home.
std::string SftpFs::homeDirectory() { return channel_->realpath("."); }
void SftpFs::keepAlive() noexcept { channel_->keepAlive(); }
std::string SftpFs::brokenReason() const { return channel_->brokenReason(); }

bool SftpFs::exists(const std::string& path) {
    try {
        channel_->stat(path);
        return true;
    } catch (const std::runtime_error&) {
        // Any refusal counts as "not there", whatever its status; a lost connection says nothing
        // about the path and is thrown on.
        if (channel_->broken()) throw;
        return false;
    }
}

void SftpFs::downloadToLocal(const std::string& remotePath, const std::string& localPath) {
    std::atomic<uint64_t> transferred{0};
    // Nobody else sees these two, so this form reports no progress and cannot be cancelled.
    const std::atomic<bool> cancel{false};
    try {
        channel_->download(remotePath, localPath, transferred, cancel);
    } catch (const std::runtime_error& e) {
        const std::string text = localText(e.what(), localPath);
        // An unchanged text means that the error was not a local one, and the original exception
        // goes on as it is.
        if (text == e.what()) throw;
        throw std::runtime_error(text);
    }
}

} // namespace ovrin
