#pragma once

#include "sftp/transfer/TransferTypes.h"

#include <atomic>
#include <functional>
#include <string>

namespace ovrin {

// A connected remote store that moves files both ways. One instance belongs to one queue worker or one directory
// walk and is used only by that thread; deleting it closes its connection.
//
// download and upload run without the queue lock for as long as the copy takes. They read the job's paths, mode
// and cancel flag, add to or store into `transferredBytes` as data moves, and touch nothing else. On seeing
// `cancel` they stop and return normally. Any failure throws a std::exception whose what() is a sentence for the
// user.
class ITransferTransport {
public:
    using WalkVisitor = std::function<void(const WalkEntry&)>;

    virtual ~ITransferTransport() = default;
    virtual void download(TransferJob& job) = 0;
    // Creates the remote file with the job's mode.
    virtual void upload(TransferJob& job) = 0;
    // Whether further jobs can still be served.
    virtual bool isConnected() const = 0;
    // Lists `remoteDir` recursively, a directory before its contents, and stops early once `cancel` is raised.
    // Throws as download does when a listing fails.
    virtual void walk(const std::string& remoteDir, const WalkVisitor& visitor, const std::atomic<bool>& cancel) = 0;
};

} // namespace ovrin
