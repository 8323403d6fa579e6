#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace ovrin {

// The numbers are shown by the Transfers pane and counted by the queue's statistics, so they are fixed.
// Done, Failed and Cancelled are finished; Queued and Active are in flight. Nothing puts a job in Paused.
enum class TransferState : int {
    Queued = 0,
    Active = 1,
    Paused = 2,
    Done = 3,
    Failed = 4,
    Cancelled = 5,
};

inline bool isFinished(TransferState state) {
    return state == TransferState::Done || state == TransferState::Failed || state == TransferState::Cancelled;
}

enum class TransferDirection : uint32_t {
    Upload = 0,    // local file to remote store
    Download = 1,  // remote store to local file
};

// Names a remote store and how to reach it. Jobs whose keys are equal may share one connected transport.
struct TransportSpec {
    // "sftp" or "s3"; any other text (the empty one too) has no transport.
    std::string kind;
    std::string key;
    // The family's immutable configuration, shared by every copy of the description and every transport made from it:
    // for "sftp" a std::vector<HopConfig> (see sftpHops), for "s3" the S3 transfer configuration. Null in a spec
    // that has no transport.
    std::shared_ptr<const void> config;
};

// One file transfer. The queue creates and owns it and keeps it in place until it is cleared, so a worker may
// hold a reference without the queue lock. `state`, `error`, `attempts` and `startedAt` change only under the
// queue lock; `transferredBytes` and `cancel` cross threads without it.
struct TransferJob {
    std::string id;  // "xfer-" + the queue's job number
    TransportSpec spec;
    uint32_t ownerId = 0;
    TransferDirection direction = TransferDirection::Download;
    std::string localPath;
    std::string remotePath;  // in the transport's own notation
    uint64_t totalBytes = 0;  // 0: no size
    std::atomic<uint64_t> transferredBytes{0};
    std::atomic<bool> cancel{false};
    TransferState state = TransferState::Queued;
    std::string error;  // the sentence shown for a Failed job
    uint32_t attempts = 0;  // retries so far
    int64_t startedAt = 0;  // steady clock, ns, when it last became Active
    bool preserveMtime = false;
    int64_t mtime = 0;  // remote modification time, s since the epoch; 0: none
    uint32_t mode = 0644;  // permission bits of an uploaded file

    TransferJob() = default;
    TransferJob(const TransferJob&) = delete;
    TransferJob& operator=(const TransferJob&) = delete;
};

// One entry a transport's walk reports; directories come before their contents.
struct WalkEntry {
    std::string remotePath;
    std::string relativePath;  // below the walked directory, "/" separators, no leading "/"
    bool isDirectory = false;
    uint64_t size = 0;
    int64_t mtime = 0;  // s since the epoch; 0: none
};

} // namespace ovrin
