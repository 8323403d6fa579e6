#include "sftp/transfer/SftpTransferTransport.h"

#include "app/platform/LogEscape.h"
#include "sftp/channel/SftpChannel.h"
#include "sftp/transfer/SafeLocalPath.h"
#include "sftp/transfer/SftpTransportSpec.h"
#include "sftp/transfer/TransportRegistry.h"
#include "ssh/JumpHostChain.h"
#include "ssh/SshSession.h"

#include <spdlog/spdlog.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

namespace ovrin {
namespace {

// libssh2 keeps about four times a read's size in flight, and an upload keeps a few chunks in flight (SftpChannel):
// with the channel's 32 KiB a transfer waits on round trips, with 1 MiB it runs at the link's pace (on loopback
// faster than OpenSSH's sftp both ways). Progress and cancel still act on every chunk or sooner.
constexpr size_t kTransferChunk = 1 << 20;
constexpr uint32_t kPermissionBits = 07777;
constexpr uint32_t kFileTypeMask = 0xF000;
constexpr uint32_t kRegularFile = 0x8000;

// The chunk for a file of `size` bytes (0: not known). libssh2 asks for four reads ahead whatever the file's size,
// and both directions keep a buffer of several chunks: a small file moves in one short request or a few, with a
// buffer of its own size, where a full chunk would send some hundred requests past its end and set up megabytes
// for a few kilobytes.
size_t chunkFor(uint64_t size) {
    if (size == 0) return kTransferChunk;
    return static_cast<size_t>(std::clamp<uint64_t>(size, SftpChannel::kChunkSize, kTransferChunk));
}

std::string joinRemote(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

class SftpTransferTransport final : public ITransferTransport {
public:
    SftpTransferTransport() = default;
    ~SftpTransferTransport() override {
        // The subsystem closes over the chain's sessions, so it goes first.
        channel_.reset();
        chain_.reset();
    }
    SftpTransferTransport(const SftpTransferTransport&) = delete;
    SftpTransferTransport& operator=(const SftpTransferTransport&) = delete;

    // The chain stays wired to `abandon` while it lives, so cancelling it cuts a transfer short as well.
    void connect(const std::vector<HopConfig>& hops, const std::shared_ptr<CancelToken>& abandon) {
        chain_ = std::make_unique<JumpHostChain>();
        chain_->connect(hops, [](const std::string& text) { spdlog::debug("SftpTransfer: {}",
                                                                          escapeForLog(text)); }, abandon);
        // Every hop carries the inner hops' bytes, so a silent outer hop must time out as the last one does.
        chain_->setBlockingTimeout(SftpChannel::kDefaultTimeoutMs);
        channel_ = std::make_unique<SftpChannel>(&chain_->lastSession());
    }

    void download(TransferJob& job) override;
    void upload(TransferJob& job) override;
    // A channel whose connection broke or timed out cannot serve another job; the worker connects anew.
    bool isConnected() const override { return channel_ && channel_->isOpen() && !channel_->broken(); }
    void walk(const std::string& remoteDir, const WalkVisitor& visitor, const std::atomic<bool>& cancel) override {
        walkDirectory(remoteDir, remoteDir, {}, 0, visitor, cancel);
    }

private:
    void walkDirectory(const std::string& top, const std::string& dir, const std::string& prefix, int depth,
                       const WalkVisitor& visitor, const std::atomic<bool>& cancel);
    void replaceRemote(const std::string& part, const std::string& target, const TransferJob& job);
    void removeRemotePart(const std::string& part) noexcept;

    std::unique_ptr<JumpHostChain> chain_;
    std::unique_ptr<SftpChannel> channel_;
};

void SftpTransferTransport::download(TransferJob& job) {
    const std::string part = partFileName(job.localPath, job);
    channel_->setTransferChunkSize(chunkFor(job.totalBytes));
    try {
        channel_->download(job.remotePath, part, job.transferredBytes, job.cancel);
    } catch (...) {
        std::remove(part.c_str());
        throw;
    }
    if (job.cancel.load()) {
        std::remove(part.c_str());
        return;
    }
    // A file replaced by a newer copy keeps the permissions its owner gave it.
    struct stat old {};
    if (::stat(job.localPath.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        ::chmod(part.c_str(), old.st_mode & kPermissionBits);
    if (std::rename(part.c_str(), job.localPath.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        std::remove(part.c_str());
        throw std::runtime_error("SFTP: Could not save the download as " + job.localPath + ": " + reason);
    }
}

void SftpTransferTransport::upload(TransferJob& job) {
    const std::string part = partFileName(job.remotePath, job);
    // Sized by the file as it is now, not as it was when queued: one that grew since still moves at full pace.
    struct stat local {};
    channel_->setTransferChunkSize(
        chunkFor(::stat(job.localPath.c_str(), &local) == 0 ? static_cast<uint64_t>(local.st_size) : 0));
    try {
        channel_->upload(job.localPath, part, static_cast<int>(job.mode), job.transferredBytes, job.cancel);
        if (job.cancel.load()) {
            removeRemotePart(part);
            return;
        }
        replaceRemote(part, job.remotePath, job);
    } catch (...) {
        removeRemotePart(part);
        throw;
    }
}

// Moves a finished upload onto its target. A target that already exists lends the part file its permissions and is
// replaced so that one of the two versions is always there: in one atomic step where the server offers it
// (posix-rename@openssh.com, as OpenSSH does), else by moving the old file aside first and back when the new one
// cannot take its place.
void SftpTransferTransport::replaceRemote(const std::string& part, const std::string& target, const TransferJob& job) {
    bool exists = false;
    bool folder = false;
    try {
        const SftpEntry old = channel_->stat(target);
        exists = true;
        folder = old.isDir;
        if ((old.permissions & kFileTypeMask) == kRegularFile)
            channel_->setPermissions(part, static_cast<int>(old.permissions & kPermissionBits));
    } catch (const std::runtime_error&) {
        if (channel_->broken()) throw;
    }
    // A folder is never replaced by a file: the plain rename fails and says so.
    if (!exists || folder) {
        channel_->rename(part, target);
        return;
    }
    std::string refused;
    try {
        if (channel_->posixRename(part, target)) return;
    } catch (const std::runtime_error& e) {
        if (channel_->broken()) throw;
        // Some servers refuse the extension but allow a plain rename; the reason is kept for a refusal below.
        refused = e.what();
    }
    const std::string aside = target + "." + job.id + ".ovrin-old";
    try {
        channel_->rename(target, aside);
    } catch (const std::runtime_error&) {
        if (!refused.empty() && !channel_->broken()) throw std::runtime_error(refused);
        throw;
    }
    try {
        channel_->rename(part, target);
    } catch (const std::runtime_error& e) {
        std::string text = e.what();
        try {
            channel_->rename(aside, target);
        } catch (const std::runtime_error&) {
            text += " The old file was kept as '" + aside + "'.";
            spdlog::error("SftpTransfer: could not put '{}' back as '{}'", escapeForLog(aside), escapeForLog(target));
        }
        throw std::runtime_error(text);
    }
    try {
        channel_->unlink(aside);
    } catch (const std::runtime_error& e) {
        spdlog::warn("SftpTransfer: could not remove the replaced file '{}': {}", escapeForLog(aside), escapeForLog(e.what()));
    }
}

void SftpTransferTransport::removeRemotePart(const std::string& part) noexcept {
    // Over a broken connection nothing can be removed; the server keeps the part file under its telling name.
    if (!channel_ || !channel_->isOpen() || channel_->broken()) return;
    try {
        channel_->unlink(part);
    } catch (const std::exception& e) {
        spdlog::warn("SftpTransfer: could not remove '{}': {}", escapeForLog(part), escapeForLog(e.what()));
    }
}

void SftpTransferTransport::walkDirectory(const std::string& top, const std::string& dir, const std::string& prefix,
                                          int depth, const WalkVisitor& visitor, const std::atomic<bool>& cancel) {
    if (cancel.load()) return;
    // A server can nest folders (or loop through one it lists as a folder) without end.
    if (depth > SftpChannel::kMaxTreeDepth)
        throw std::runtime_error("SFTP: '" + top + "' holds folders more than " +
                                 std::to_string(SftpChannel::kMaxTreeDepth) + " levels deep; '" + dir +
                                 "' and what lies below it were left out.");
    std::vector<SftpEntry> entries;
    try {
        entries = channel_->listDir(dir, &cancel);
    } catch (const std::runtime_error&) {
        if (cancel.load()) return;  // a cancelled walk ends quietly
        throw;
    }
    for (const auto& e : entries) {
        if (cancel.load()) return;
        WalkEntry entry;
        entry.remotePath = joinRemote(dir, e.name);
        entry.relativePath = prefix.empty() ? e.name : prefix + "/" + e.name;
        entry.isDirectory = e.isDir;
        entry.size = e.size;
        entry.mtime = static_cast<int64_t>(e.mtime);
        visitor(entry);
        // A folder whose name is not one plain entry ("..", "a/b") is reported, for the queue to refuse, but never
        // entered: its path would lead somewhere else on the server, or back up the tree for ever.
        if (e.isDir && isSafeRemoteName(e.name))
            walkDirectory(top, entry.remotePath, entry.relativePath, depth + 1, visitor, cancel);
    }
}

} // namespace

std::string partFileName(const std::string& target, const TransferJob& job) {
    return target + "." + job.id + ".ovrin-part";
}

std::unique_ptr<ITransferTransport> makeSftpTransferTransport(const TransportSpec& spec,
                                                              const std::shared_ptr<CancelToken>& abandon) {
    const std::vector<HopConfig>* hops = spec.kind == kSftpTransportKind ? sftpHops(spec) : nullptr;
    if (!hops || hops->empty()) throw std::runtime_error("not an SFTP transfer");
    // Copies of the store description may go while the chain connects; this share keeps the hop list alive until it returns.
    const std::shared_ptr<const void> keep = spec.config;
    auto transport = std::make_unique<SftpTransferTransport>();
    transport->connect(*hops, abandon);
    return transport;
}

void registerSftpTransferTransport() {
    registerTransportFactory(kSftpTransportKind, [](const TransportSpec& spec, const std::shared_ptr<CancelToken>& abandon) {
        return makeSftpTransferTransport(spec, abandon);
    });
}

} // namespace ovrin
