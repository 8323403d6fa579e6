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

// libssh2 keeps about four times a read's size in flight and sends a whole write before it waits for replies: with
// the channel's 32 KiB a transfer waits on round trips, with 1 MiB it runs at the link's pace (on loopback about
// twice OpenSSH's sftp both ways, where 32 KiB gave half). Progress and cancel still act on every chunk.
constexpr size_t kTransferChunk = 1 << 20;
constexpr uint32_t kPermissionBits = 07777;
constexpr uint32_t kFileTypeMask = 0xF000;
constexpr uint32_t kRegularFile = 0x8000;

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
        walkDirectory(remoteDir, {}, visitor, cancel);
    }

private:
    void walkDirectory(const std::string& dir, const std::string& prefix, const WalkVisitor& visitor,
                       const std::atomic<bool>& cancel);
    void replaceRemote(const std::string& part, const std::string& target);
    void removeRemotePart(const std::string& part) noexcept;

    std::unique_ptr<JumpHostChain> chain_;
    std::unique_ptr<SftpChannel> channel_;
};

void SftpTransferTransport::download(TransferJob& job) {
    const std::string part = partFileName(job.localPath, job);
    // libssh2 asks for four reads ahead whatever the file's size: a small file of a known size reads in one
    // short request or a few, where a full chunk would send some hundred requests past its end.
    channel_->setTransferChunkSize(job.totalBytes == 0
                                       ? kTransferChunk
                                       : static_cast<size_t>(std::clamp<uint64_t>(job.totalBytes, SftpChannel::kChunkSize,
                                                                                  kTransferChunk)));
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
    channel_->setTransferChunkSize(kTransferChunk);
    try {
        channel_->upload(job.localPath, part, static_cast<int>(job.mode), job.transferredBytes, job.cancel);
        if (job.cancel.load()) {
            removeRemotePart(part);
            return;
        }
        replaceRemote(part, job.remotePath);
    } catch (...) {
        removeRemotePart(part);
        throw;
    }
}

// Moves a finished upload onto its target. A target that already exists lends the part file its permissions and is
// removed only when the server will not rename onto it (OpenSSH's server links, which fails on an existing name),
// so it stays in place for as long as it can.
void SftpTransferTransport::replaceRemote(const std::string& part, const std::string& target) {
    bool exists = false;
    try {
        const SftpEntry old = channel_->stat(target);
        exists = true;
        if ((old.permissions & kFileTypeMask) == kRegularFile)
            channel_->setPermissions(part, static_cast<int>(old.permissions & kPermissionBits));
    } catch (const std::runtime_error&) {
        if (channel_->broken()) throw;
    }
    if (!exists) {
        channel_->rename(part, target);
        return;
    }
    try {
        channel_->rename(part, target);
    } catch (const std::runtime_error&) {
        if (channel_->broken()) throw;
        channel_->unlink(target);
        channel_->rename(part, target);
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

void SftpTransferTransport::walkDirectory(const std::string& dir, const std::string& prefix,
                                          const WalkVisitor& visitor, const std::atomic<bool>& cancel) {
    if (cancel.load()) return;
    const auto entries = channel_->listDir(dir);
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
        if (e.isDir && isSafeRemoteName(e.name)) walkDirectory(entry.remotePath, entry.relativePath, visitor, cancel);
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
