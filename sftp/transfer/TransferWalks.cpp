// The directory walks of the transfer queue: one thread per folder download or upload that turns the tree into one
// job per file while the workers already start on the first ones.
#include "sftp/transfer/TransferQueue.h"

#include "app/MainLoopWake.h"
#include "app/platform/CrashHandler.h"
#include "app/platform/LogEscape.h"
#include "sftp/transfer/SafeLocalPath.h"
#include "sftp/transfer/SftpTransportSpec.h"

#include <spdlog/spdlog.h>

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

// A server's name as it may be shown: control bytes (a NUL among them) would cut or garble the sentence.
std::string printable(std::string_view text) {
    std::string out(text);
    // Bytes from 0x20 up pass unchanged, so UTF-8 names stay readable. The cast matters where char
    // is signed: a UTF-8 byte would be negative there and would count as a control byte.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    return out;
}

} // namespace

void TransferQueue::enqueueDirectoryDownloadVia(const TransportSpec& spec, unsigned ownerId,
                                                const std::string& remoteDir, const std::string& localDir,
                                                bool preserveMtime, bool overwrite) {
    spdlog::info("TransferQueue: Starting directory download '{}' -> '{}'", escapeForLog(remoteDir),
                 escapeForLog(localDir));
    // The lambda copies its arguments because the walk goes on in its own thread after this call
    // has returned and the caller's strings may be gone.
    startWalk(ownerId, [this, spec, ownerId, remoteDir, localDir, preserveMtime, overwrite](
                           const std::atomic<bool>& stop, const Abandon& abandon) {
        downloadWalk(spec, ownerId, remoteDir, localDir, preserveMtime, overwrite, stop, abandon);
    });
}

void TransferQueue::enqueueDirectoryDownload(const std::vector<HopConfig>& hops, unsigned ownerId,
                                             const std::string& remoteDir, const std::string& localDir,
                                             bool preserveMtime) {
    enqueueDirectoryDownloadVia(makeSftpTransportSpec(hops), ownerId, remoteDir, localDir, preserveMtime, true);
}

void TransferQueue::enqueueDirectoryUploadVia(const TransportSpec& spec, unsigned ownerId,
                                              const std::string& localDir, const std::string& remoteDir,
                                              UploadFilter filter) {
    spdlog::info("TransferQueue: Starting directory upload '{}' -> '{}'", escapeForLog(localDir),
                 escapeForLog(remoteDir));
    // The Abandon argument stays unnamed: this walk reads the local disk and opens no transport
    // that it would have to break off.
    startWalk(ownerId, [this, spec, ownerId, localDir, remoteDir, filter = std::move(filter)](
                           const std::atomic<bool>& stop, const Abandon&) {
        uploadWalk(spec, ownerId, localDir, remoteDir, filter, stop);
    });
}

// Registers the walk, then starts its thread. The record goes in first because walkBody() erases
// it at its end: added after the start, the record of a very short walk could arrive once the
// erase had run and would stay in walks_.
void TransferQueue::startWalk(unsigned ownerId, Work work) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    Abandon abandon;
    {
        std::lock_guard lock(mutex_);
        walks_.push_back(WalkRecord{ownerId, flag});
        abandon = abandon_;
    }
    std::thread thread;
    try {
        thread = startGuardedThread([this, work = std::move(work), flag, abandon] { walkBody(work, flag, abandon); });
    } catch (const std::system_error& e) {
        {
            std::lock_guard lock(mutex_);
            // The shared flag identifies the record. The owner id would not do, since one owner
            // can have several walks at once and the others must stay.
            std::erase_if(walks_, [&](const WalkRecord& w) { return w.cancel == flag; });
        }
        MainLoopWake::request(MainLoopWake::Source::Transfers);
        spdlog::error("TransferQueue: could not start a directory walk: {}", e.what());
        return;
    }
    std::lock_guard lock(mutex_);
    running_ = true;
    // The walk may already be over here. Its handle is kept all the same, because destroying a
    // std::thread that is still joinable ends the program.
    walkThreads_.push_back(std::move(thread));
}

void TransferQueue::walkBody(const Work& work, const std::shared_ptr<std::atomic<bool>>& stopFlag,
                             const Abandon& abandon) {
    // Linux takes thread names of at most 15 characters and refuses a longer one; this one has 14.
    pthread_setname_np(pthread_self(), "ovrin:xferwalk");
    // Whatever the work throws stops here, so the record below is removed after a failed walk just
    // as after a finished one.
    try {
        work(*stopFlag, abandon);
    } catch (const std::exception& e) {
        spdlog::error("TransferQueue: Directory walk failed: {}", escapeForLog(e.what()));
    } catch (...) {
        spdlog::error("TransferQueue: Directory walk failed");
    }
    {
        std::lock_guard lock(mutex_);
        std::erase_if(walks_, [&](const WalkRecord& w) { return w.cancel == stopFlag; });
    }
    MainLoopWake::request(MainLoopWake::Source::Transfers);
    // Enqueues from this walk may have retired idle workers; they are joined here, outside the lock.
    joinExitedWorkers();
}

// Lists the remote tree over a connection of its own and lets visit turn the entries into folders,
// queued downloads or failed jobs. Jobs queued before the listing breaks off stay in the queue.
void TransferQueue::downloadWalk(const TransportSpec& spec, unsigned ownerId, const std::string& remoteDir,
                                 const std::string& localDir, bool preserveMtime, bool overwrite,
                                 const std::atomic<bool>& stop, const Abandon& abandon) {
    const auto transport = makeTransport(spec, "Walker", abandon);
    if (!transport) {
        spdlog::error("TransferQueue: Directory walk failed: could not connect");
        return;
    }
    std::error_code ignored;
    // An existing folder is no error here, and the walk goes on even when the folder could not be
    // made.
    fs::create_directories(fs::path(localDir), ignored);

    const auto visit = [&](const WalkEntry& entry) {
        // The names come from the server: one that would land outside the chosen folder is a failed job, not a file.
        const auto localPath = joinInside(localDir, entry.relativePath);
        if (!localPath) {
            std::lock_guard lock(mutex_);
            // The flag is read after the mutex is taken, so a stop that came while this thread
            // waited for the lock still keeps the job out. The job names localDir because there is
            // no acceptable path for the entry itself.
            if (!stop)
                addFailedDownload(spec, ownerId, entry.remotePath, localDir,
                                  "The server gave the unsafe name '" + printable(entry.relativePath) +
                                      "', so it was not downloaded");
            return;
        }
        // Folders are made during the walk and not by a job, so empty ones arrive too.
        if (entry.isDirectory) {
            std::error_code ec;
            fs::create_directories(fs::path(*localPath), ec);
            return;
        }
        struct stat st {};
        // lstat looks at the link itself, so even a dangling link counts as an existing file and
        // is left alone. The check runs before the lock, which keeps the disk access from holding
        // up the queue.
        if (!overwrite && ::lstat(localPath->c_str(), &st) == 0) return;
        std::lock_guard lock(mutex_);
        if (!stop)
            enqueueDownloadLocked(spec, ownerId, entry.remotePath, *localPath, entry.size, preserveMtime, entry.mtime);
    };
    try {
        transport->walk(remoteDir, visit, stop);
    } catch (const std::exception& e) {
        // A listing that broke off must not pass for the whole folder.
        std::lock_guard lock(mutex_);
        if (!stop)
            addFailedDownload(spec, ownerId, remoteDir, localDir, std::string("Could not read this folder: ") + e.what());
        // Rethrowing skips the completion message and leaves the logging to walkBody(). The lock
        // is released on the way out, before walkBody() takes the same mutex.
        throw;
    }
    spdlog::info("TransferQueue: Directory walk complete for '{}'", escapeForLog(remoteDir));
}

void TransferQueue::uploadWalk(const TransportSpec& spec, unsigned ownerId, const std::string& localDir,
                               const std::string& remoteDir, const UploadFilter& filter,
                               const std::atomic<bool>& stop) {
    std::string remoteBase = remoteDir;
    // With "/srv/up" the base becomes "/srv/up/", and "a/b.txt" goes to "/srv/up/a/b.txt". An
    // empty base stays empty, so its paths remain relative instead of starting at "/".
    if (!remoteBase.empty() && remoteBase.back() != '/') remoteBase += '/';
    const auto folderFailed = [&](const std::string& localPath, const std::string& remotePath,
                                  const std::string& message) {
        std::lock_guard lock(mutex_);
        if (!stop) addFailedUpload(spec, ownerId, localPath, remotePath, message);
    };

    const fs::path root(localDir);
    std::error_code ec;
    // With no options set, the iterator reports a folder it may not read as an error instead of
    // passing over it.
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    if (ec) {
        folderFailed(localDir, remoteBase, "Could not read this folder: " + ec.message());
        return;
    }
    for (const fs::recursive_directory_iterator end; it != end;) {
        if (stop) return;
        // A copy, because increment() moves the iterator on and the failure message after it still
        // has to name this entry.
        const fs::path path = it->path();
        // Works on the text of the paths without resolving links: "/home/a/x/y" under "/home/a"
        // gives "x/y", with forward slashes as the remote side needs.
        const std::string relative = path.lexically_relative(root).generic_string();
        std::error_code statError;
        // status() follows links, so a link to a file is uploaded under the link's name. A broken
        // link is neither folder nor regular file and gets no job.
        const fs::file_status target = it->status(statError);
        if (fs::is_directory(target)) {
            std::error_code linkError;
            if (it->is_symlink(linkError)) {
                // A linked folder is not entered, since it could lead back to one of its parents
                // and repeat the tree.
                it.disable_recursion_pending();
            } else {
                std::error_code openError;
                // Opened just to learn whether the folder can be read. If increment() ran into the
                // error, the iterator would become the end iterator and the rest of the tree would
                // be lost; this way it costs one failed job.
                const fs::directory_iterator probe(path, openError);
                if (openError) {
                    folderFailed(path.string(), remoteBase + relative + "/",
                                 "Could not read this folder: " + openError.message());
                    it.disable_recursion_pending();
                }
            }
        } else if (fs::is_regular_file(target)) {
            const std::string remotePath = remoteBase + relative;
            // An empty filter lets every file through. The filter sees the full remote path and
            // runs before the lock is taken.
            if (!filter || filter(remotePath)) {
                std::lock_guard lock(mutex_);
                if (stop) return;
                // The mode is octal, read and write for the owner and read for others; the local
                // file's own mode is not carried over.
                enqueueUploadLocked(spec, ownerId, path.string(), remotePath, 0644);
            }
        }
        // The step stands at the end of the body because disable_recursion_pending() must come
        // before it, and the overload with an error code does not throw.
        it.increment(ec);
        if (ec) {
            folderFailed(path.string(), remoteBase + relative, "Stopped reading the folder here: " + ec.message());
            break;
        }
    }
    spdlog::info("TransferQueue: Directory walk complete for '{}'", escapeForLog(localDir));
}

} // namespace ovrin
