/*
 * Carries out SFTP requests over one SshSession with libssh2 and turns failures into exceptions
 * with readable text. Each file request starts with requireOpen and makes its calls through retry
 * or openRetry, which wait on the socket while libssh2 answers EAGAIN. A failed result goes to
 * reason, which either takes the server's status text or marks the channel broken. From then on
 * requests are refused at once, and cleanup runs non-blocking with a limited number of tries.
 * Handles are raw pointers, so each path out of a request has to close its own.
 */
#include "sftp/channel/SftpChannel.h"

#include "app/platform/LogEscape.h"
#include "ssh/SshSession.h"

#include <libssh2.h>
#include <libssh2_sftp.h>
#include <spdlog/spdlog.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace ovrin {

namespace {

constexpr int kWaitMs = 500;
constexpr int kShutdownWaitMs = 100;
// Ten tries of 100 ms bound a cleanup on a dead connection to about one second of waiting.
constexpr int kShutdownTries = 10;
constexpr size_t kNameBuffer = 512;
// No name the protocol can carry is longer than one packet; past this a server is only trying to exhaust memory.
constexpr size_t kMaxNameBuffer = 256 * 1024;
constexpr size_t kLinkBuffer = 1024;

// A transfer buffer left uninitialised: it is several megabytes, and zeroing it cost more than a small file's whole
// transfer. Only the pages that data reaches are ever touched.
std::unique_ptr<char[]> transferBuffer(size_t bytes) { return std::unique_ptr<char[]>(new char[bytes]); }

// Results after which the connection itself is gone, not just one request refused.
bool connectionFailure(int rc) {
    // Other codes, a refusal reported by the server among them, concern one request and leave the
    // channel usable.
    switch (rc) {
    case LIBSSH2_ERROR_TIMEOUT:
    case LIBSSH2_ERROR_SOCKET_TIMEOUT:
    case LIBSSH2_ERROR_SOCKET_SEND:
    case LIBSSH2_ERROR_SOCKET_RECV:
    case LIBSSH2_ERROR_SOCKET_DISCONNECT:
    case LIBSSH2_ERROR_SOCKET_NONE:
    case LIBSSH2_ERROR_CHANNEL_CLOSED:
    case LIBSSH2_ERROR_CHANNEL_EOF_SENT:
    case LIBSSH2_ERROR_CHANNEL_FAILURE:
    case LIBSSH2_ERROR_BAD_USE:
        return true;
    default:
        return false;
    }
}

// 1000000 as "1,000,000".
std::string groupedCount(size_t n) {
    std::string digits = std::to_string(n);
    // Works from the right so that positions still to come stay valid: "1234567" becomes
    // "1234,567" and then "1,234,567".
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<size_t>(at), ",");
    return digits;
}

SftpEntry entryFrom(const std::string& name, const LIBSSH2_SFTP_ATTRIBUTES& attrs) {
    SftpEntry e;
    e.name = name;
    // A server may leave attributes out, and only flagged fields hold data. Without permissions an
    // entry counts as neither a directory nor a link.
    if (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) e.size = attrs.filesize;
    if (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) {
        e.permissions = static_cast<uint32_t>(attrs.permissions);
        // The top four bits of a POSIX mode give the file type: octal 040755 is 0x41ED, a
        // directory, and octal 0120777 is 0xA1FF, a symbolic link.
        e.isDir = (e.permissions & 0xF000u) == 0x4000u;
        e.isSymlink = (e.permissions & 0xF000u) == 0xA000u;
    }
    if (attrs.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) e.mtime = attrs.mtime;
    return e;
}

} // namespace

std::string sftpStatusText(unsigned long code) {
    // Indexed by the SFTP status code, so the order is fixed: 3 gives "Permission denied", and 22,
    // one past the end, gives "Unknown SFTP error (22)".
    static const char* const texts[] = {"OK",
                                        "End of file",
                                        "No such file or directory",
                                        "Permission denied",
                                        "General failure",
                                        "Bad message",
                                        "No connection",
                                        "Connection lost",
                                        "Operation unsupported",
                                        "Invalid handle",
                                        "No such path",
                                        "File already exists",
                                        "Write protected",
                                        "No media",
                                        "No space on filesystem",
                                        "Quota exceeded",
                                        "Unknown principal",
                                        "Lock conflict",
                                        "Directory not empty",
                                        "Not a directory",
                                        "Invalid filename",
                                        "Link loop"};
    if (code < sizeof texts / sizeof texts[0]) return texts[code];
    return "Unknown SFTP error (" + std::to_string(code) + ")";
}

SftpChannel::SftpChannel(SshSession* session, int timeoutMs) : session_(session), timeoutMs_(timeoutMs) {
    LIBSSH2_SESSION* raw = session_ ? session_->rawSession() : nullptr;
    if (!raw) throw std::runtime_error("SFTP: Failed to initialize subsystem");
    // Set before the subsystem is opened, so the limit is in place for the opening too.
    session_->setBlockingTimeout(timeoutMs_);
    while (true) {
        sftp_ = libssh2_sftp_init(raw);
        if (sftp_) break;
        // A null result stands for both "not yet" and "failed"; the session's last error tells
        // them apart.
        const int rc = libssh2_session_last_errno(raw);
        if (rc != LIBSSH2_ERROR_EAGAIN) {
            spdlog::warn("SFTP: init failed, rc={} ({})", rc, escapeForLog(session_->lastError()));
            throw std::runtime_error("SFTP: Failed to initialize subsystem");
        }
        session_->waitSocket(kWaitMs);
    }
    spdlog::info("SFTP: Subsystem initialized");
}

SftpChannel::~SftpChannel() { close(); }

// Can be called repeatedly, and the destructor calls it again. It uses session_ while the channel
// is open, so the session must outlive the channel or the channel must be closed first.
void SftpChannel::close() {
    if (!sftp_) return;
    LIBSSH2_SFTP* sftp = sftp_;
    LIBSSH2_SESSION* raw = session_->rawSession();
    // A dead peer would hold a blocking shutdown for a whole time-out; the owner drops the connection anyway.
    if (broken_ && raw) libssh2_session_set_blocking(raw, 0);
    for (int i = 0; i < kShutdownTries; ++i) {
        if (libssh2_sftp_shutdown(sftp) != LIBSSH2_ERROR_EAGAIN) break;
        session_->waitSocket(kShutdownWaitMs);
    }
    // Cleared even when all tries ran out, so the shutdown is not attempted again and later
    // requests report a closed channel.
    sftp_ = nullptr;
    spdlog::debug("SFTP: Channel closed");
}

void SftpChannel::requireOpen() const {
    if (!sftp_) throw std::runtime_error("SFTP: Channel not open");
    // A request on a broken connection would wait out another whole time-out, or fail with a misleading status.
    if (broken_) throw std::runtime_error("SFTP: " + brokenReason_);
}

int SftpChannel::lastErrno() const {
    LIBSSH2_SESSION* raw = session_->rawSession();
    // A session without a raw handle is reported as a disconnect, which reason treats as a lost
    // connection.
    return raw ? libssh2_session_last_errno(raw) : LIBSSH2_ERROR_SOCKET_DISCONNECT;
}

// Has a side effect: a connection failure marks the channel broken for the rest of its life. The
// first cause is kept, so a time-out followed by a disconnect still reads as a time-out.
std::string SftpChannel::reason(int rc) {
    if (rc == LIBSSH2_ERROR_TIMEOUT || rc == LIBSSH2_ERROR_SOCKET_TIMEOUT) {
        // Whole seconds, rounded down: a limit of 15500 ms reads as 15 seconds.
        if (!broken_) brokenReason_ = "The server did not answer within " + std::to_string(timeoutMs_ / 1000) + " seconds.";
        broken_ = true;
        return brokenReason_;
    }
    if (connectionFailure(rc)) {
        if (!broken_) brokenReason_ = "The connection to the server was lost.";
        broken_ = true;
        return brokenReason_;
    }
    // libssh2 keeps just the latest status, so this has to be read before another request, such as
    // closing the handle, replaces it.
    return sftpStatusText(libssh2_sftp_last_error(sftp_));
}

// For failures with no handle open. Code that holds a handle builds its text first, then closes
// the handle and throws.
void SftpChannel::fail(const std::string& prefix, int rc) {
    std::string text = prefix + reason(rc);
    throw std::runtime_error(text);
}

// Repeats the identical call, as libssh2 demands after EAGAIN: it resumes a request already under
// way, so the arguments must not change in between. The result passes through an int, which limits
// how many bytes one call may move.
template <typename Call>
int SftpChannel::retry(Call&& call) {
    while (true) {
        const int rc = static_cast<int>(call());
        if (rc != LIBSSH2_ERROR_EAGAIN) return rc;
        session_->waitSocket(kWaitMs);
    }
}

template <typename Call>
LIBSSH2_SFTP_HANDLE* SftpChannel::openRetry(Call&& call) {
    while (true) {
        LIBSSH2_SFTP_HANDLE* h = call();
        // The error is looked at just when the handle is null; after a success an older error may
        // still be stored.
        if (h || lastErrno() != LIBSSH2_ERROR_EAGAIN) return h;
        session_->waitSocket(kWaitMs);
    }
}

// For cleanup. On a working channel it waits like retry; on a broken one it gives up after
// kShutdownTries and may return EAGAIN, leaving the request unfinished.
template <typename Step>
int SftpChannel::bounded(Step&& step) noexcept {
    if (!broken_) return retry(step);
    int rc = LIBSSH2_ERROR_EAGAIN;
    for (int i = 0; i < kShutdownTries && rc == LIBSSH2_ERROR_EAGAIN; ++i) {
        rc = step();
        if (rc == LIBSSH2_ERROR_EAGAIN) session_->waitSocket(kShutdownWaitMs);
    }
    return rc;
}

LIBSSH2_SFTP_HANDLE* SftpChannel::openFile(const std::string& path, unsigned long flags, long mode,
                                           const std::string& prefix) {
    LIBSSH2_SFTP_HANDLE* h = openRetry([&] {
        return libssh2_sftp_open_ex(sftp_, path.data(), static_cast<unsigned>(path.size()), flags, mode,
                                    LIBSSH2_SFTP_OPENFILE);
    });
    // The error is fetched right after the failed open, before anything else can overwrite it.
    if (!h) fail(prefix, lastErrno());
    return h;
}

// Does not throw, so error paths can call it and still raise their own message. A refused close
// goes unreported.
void SftpChannel::closeHandle(LIBSSH2_SFTP_HANDLE* handle) noexcept {
    if (!handle) return;
    LIBSSH2_SESSION* raw = session_->rawSession();
    // A blocking close on a dead connection would wait for a full time-out.
    if (broken_ && raw) libssh2_session_set_blocking(raw, 0);
    const int rc = bounded([&] { return libssh2_sftp_close_handle(handle); });
    // Called for its side effect alone: a connection lost during the close marks the channel
    // broken, and the next request fails at once.
    if (connectionFailure(rc)) reason(rc);
}

void SftpChannel::keepAlive() noexcept {
    // A closed or broken channel has nothing worth keeping alive, and quietly returning suits a
    // function that must not throw.
    if (!sftp_ || broken_) return;
    session_->keepAliveIfIdle(kKeepAliveSeconds);
}

std::vector<SftpEntry> SftpChannel::listDir(const std::string& path, const std::atomic<bool>* cancel) {
    requireOpen();
    LIBSSH2_SFTP_HANDLE* dir = openRetry([&] {
        return libssh2_sftp_open_ex(sftp_, path.data(), static_cast<unsigned>(path.size()), 0, 0,
                                    LIBSSH2_SFTP_OPENDIR);
    });
    if (!dir) fail("SFTP: Failed to open directory '" + path + "': ", lastErrno());

    std::vector<SftpEntry> entries;
    std::vector<char> name(kNameBuffer);
    // Ends the listing with an error. The caller works out the reason before this body runs, so
    // closing the handle cannot disturb the status it came from.
    const auto stop = [&](const std::string& why) {
        const std::string text = "SFTP: Failed to read directory '" + path + "': " + why;
        closeHandle(dir);
        throw std::runtime_error(text);
    };
    while (true) {
        // Looked at once per entry; a cancel raised during a wait takes effect when that read
        // returns.
        if (cancel && cancel->load()) stop("The listing was cancelled.");
        LIBSSH2_SFTP_ATTRIBUTES attrs{};
        const int rc = retry([&] { return libssh2_sftp_readdir_ex(dir, name.data(), name.size(), nullptr, 0, &attrs); });
        if (rc == 0) break;
        // The buffer grows fourfold from 512 bytes: 2048, 8192, 32768, 131072 and finally 524288,
        // after which a name that still does not fit ends the listing.
        if (rc == LIBSSH2_ERROR_BUFFER_TOO_SMALL && name.size() < kMaxNameBuffer) {
            // libssh2 keeps the entry for the next call, so a bigger buffer reads the same name again.
            name.resize(name.size() * 4);
            continue;
        }
        if (rc < 0) stop(rc == LIBSSH2_ERROR_BUFFER_TOO_SMALL ? std::string("A name is too long.") : reason(rc));
        // A positive result is the length of the name, so the text is taken by length and not up
        // to a terminator.
        std::string entryName(name.data(), static_cast<size_t>(rc));
        // Skipped before the limit is tested, so these two do not count towards it.
        if (entryName == "." || entryName == "..") continue;
        // A server that never ends a listing would otherwise fill the memory.
        if (entries.size() >= listEntryLimit_)
            stop("It holds more than " + groupedCount(listEntryLimit_) + " entries, more than a folder may list.");
        entries.push_back(entryFrom(entryName, attrs));
    }
    closeHandle(dir);
    return entries;
}

SftpEntry SftpChannel::stat(const std::string& path) {
    requireOpen();
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    const int rc = retry([&] {
        // LSTAT describes a link itself rather than what it points at.
        return libssh2_sftp_stat_ex(sftp_, path.data(), static_cast<unsigned>(path.size()), LIBSSH2_SFTP_LSTAT,
                                    &attrs);
    });
    if (rc != 0) fail("SFTP: Failed to stat '" + path + "': ", rc);
    // The reply carries no name, so it is cut from the path: "/srv/a.txt" gives "a.txt", and a
    // path without a slash is taken whole.
    const auto slash = path.rfind('/');
    return entryFrom(slash == std::string::npos ? path : path.substr(slash + 1), attrs);
}

// A maxBytes of 0 means no limit. Otherwise the result stops at the limit, and a longer file is
// cut there without an error.
std::string SftpChannel::readFile(const std::string& path, uint64_t maxBytes) {
    requireOpen();
    LIBSSH2_SFTP_HANDLE* h = openFile(path, LIBSSH2_FXF_READ, 0, "SFTP: Failed to open '" + path + "': ");
    std::string out;
    std::vector<char> buf(kChunkSize);
    while (maxBytes == 0 || out.size() < maxBytes) {
        size_t want = kChunkSize;
        // Shrinks the last read to what is left: with a limit of 100 and 70 bytes held, 30 are
        // asked for.
        if (maxBytes != 0) want = static_cast<size_t>(std::min<uint64_t>(want, maxBytes - out.size()));
        const ssize_t n = retry([&] { return libssh2_sftp_read(h, buf.data(), want); });
        if (n == 0) break;
        if (n < 0) {
            const std::string text = "SFTP: Read error on '" + path + "': " + reason(static_cast<int>(n));
            closeHandle(h);
            throw std::runtime_error(text);
        }
        out.append(buf.data(), static_cast<size_t>(n));
    }
    closeHandle(h);
    return out;
}

// With an offset the local file is appended to and the remote one read from that position, so the
// local file must already hold exactly that many bytes. Without one it is emptied. The result
// includes the offset: resuming at 100 and reading 50 gives 150.
uint64_t SftpChannel::download(const std::string& remotePath, const std::string& localPath,
                               std::atomic<uint64_t>& transferred, const std::atomic<bool>& cancel, uint64_t offset) {
    requireOpen();
    LIBSSH2_SFTP_HANDLE* h =
        openFile(remotePath, LIBSSH2_FXF_READ, 0, "SFTP: Failed to open '" + remotePath + "': ");
    std::ofstream out;
    if (offset > 0) {
        // Only moves libssh2's own position for the reads that follow; no request is sent.
        libssh2_sftp_seek64(h, offset);
        transferred.store(offset);
        out.open(localPath, std::ios::binary | std::ios::app);
    } else {
        transferred.store(0);
        out.open(localPath, std::ios::binary | std::ios::trunc);
    }
    if (!out) {
        // The remote file is already open at this point and would stay open on the server.
        closeHandle(h);
        throw std::runtime_error("SFTP: Failed to open local file: " + localPath);
    }
    // Reads land in a staging buffer several reads long that goes to the file in one write when it is nearly full:
    // a read often returns one reply of the server (under 32 KiB), and a write per reply costs more than the copy.
    const size_t stagingSize = transferChunk_ * kStagingReads;
    const auto staging = transferBuffer(stagingSize);
    size_t filled = 0;
    // Writes out the staged bytes and empties the buffer even if the write fails; the result then
    // comes from the stream's state. With nothing staged it reports success.
    const auto flush = [&] {
        if (filled == 0) return true;
        out.write(staging.get(), static_cast<std::streamsize>(filled));
        filled = 0;
        return static_cast<bool>(out);
    };
    // A cancel is no error here: the loop ends, staged bytes are still written and the count so
    // far is returned. The caller has to look at its own flag to tell a partial file from a full
    // one.
    while (!cancel.load()) {
        // Keeps room for one full read. With reads of 100 and a buffer of 400, it writes once more
        // than 300 bytes are staged.
        if (stagingSize - filled < transferChunk_ && !flush()) {
            closeHandle(h);
            throw std::runtime_error("SFTP: Write error on local file: " + localPath);
        }
        const ssize_t n = retry([&] { return libssh2_sftp_read(h, staging.get() + filled, transferChunk_); });
        if (n == 0) break;
        if (n < 0) {
            const std::string text = "SFTP: Read error on '" + remotePath + "': " + reason(static_cast<int>(n));
            // What arrived before the failure stays in the file, as it would have without the staging.
            flush();
            closeHandle(h);
            throw std::runtime_error(text);
        }
        filled += static_cast<size_t>(n);
        transferred.fetch_add(static_cast<uint64_t>(n));
    }
    // The stream buffers too, so it is flushed as well; a full disk may not show until then.
    const bool flushed = flush() && static_cast<bool>(out.flush());
    closeHandle(h);
    if (!flushed) throw std::runtime_error("SFTP: Write error on local file: " + localPath);
    return transferred.load();
}

// Sends a local file with several chunks in flight and counts only what the server has
// acknowledged. A cancel returns the partial count without an error, and the remote file keeps
// what was written.
uint64_t SftpChannel::upload(const std::string& localPath, const std::string& remotePath, int mode,
                             std::atomic<uint64_t>& transferred, const std::atomic<bool>& cancel) {
    requireOpen();
    // Opened before the remote file, because opening that one truncates it: an unreadable local
    // file must not cost the remote copy.
    std::ifstream in(localPath, std::ios::binary);
    if (!in) throw std::runtime_error("SFTP: Failed to open local file: " + localPath);
    transferred.store(0);
    LIBSSH2_SFTP_HANDLE* h = openFile(remotePath, LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC, mode,
                                      "SFTP: Failed to open remote '" + remotePath + "': ");
    // A write returns once the server acknowledged its first request, with the rest still in flight; the next
    // write hands libssh2 the same unacknowledged bytes again followed by new ones, which it sends at once. Topping
    // the bytes in flight up to a window of several chunks keeps the server busy instead of letting the pipeline
    // drain at the end of every chunk. The buffer holds three windows, so the unacknowledged rest moves to its start
    // only once per two windows sent.
    const size_t chunk = transferChunk_;
    const size_t window = chunk * kUploadWindowChunks;
    const size_t bufferSize = window * 3;
    const auto buffer = transferBuffer(bufferSize);
    char* const buf = buffer.get();
    size_t head = 0, tail = 0;  // [head, tail): read from the file and not yet acknowledged
    bool atEnd = false;
    for (;;) {
        // A cancel reads nothing more but still lets the write finish what libssh2 already took: closing the handle
        // with a request sent only in part would put the close inside that request's bytes, and the server, still
        // reading the write, would never answer it.
        if (cancel.load()) atEnd = true;
        // Reads one chunk if it still fits the window. With a chunk of 100 and a window of 400,
        // that is the case with up to 300 bytes unacknowledged.
        if (!atEnd && tail - head + chunk <= window) {
            if (bufferSize - tail < chunk) {
                // Source and target may overlap, hence memmove. With a buffer of 1200, head 900
                // and tail 1200, the 300 waiting bytes move to the front and tail becomes 300. No
                // call is pending here, so nothing is still using the old place.
                std::memmove(buf, buf + head, tail - head);
                tail -= head;
                head = 0;
            }
            in.read(buf + tail, static_cast<std::streamsize>(chunk));
            const size_t got = static_cast<size_t>(in.gcount());
            tail += got;
            // Just a real read error counts. Reaching the end also sets the stream's fail bit, but
            // that is the normal way for the last chunk to come up short.
            if (in.bad()) {
                closeHandle(h);
                throw std::runtime_error("SFTP: Failed to read local file: " + localPath);
            }
            if (got < chunk) atEnd = true;
        }
        // Everything read has been acknowledged and nothing more will come. An empty local file
        // leaves here at once, with an empty remote file created.
        if (head == tail) break;
        // Offers the whole unacknowledged range, not just the new bytes; the result says how many
        // bytes from its start are now confirmed.
        const ssize_t n = retry([&] { return libssh2_sftp_write(h, buf + head, tail - head); });
        // Zero is an error as well: without progress the loop would offer the same bytes for ever.
        if (n < 1) {
            const std::string text = "SFTP: Write error on '" + remotePath + "': " + reason(static_cast<int>(n));
            closeHandle(h);
            throw std::runtime_error(text);
        }
        head += static_cast<size_t>(n);
        transferred.fetch_add(static_cast<uint64_t>(n));
    }
    closeHandle(h);
    return transferred.load();
}

// Fetches one byte instead of the whole file; an empty file has no last byte and gives nullopt.
std::optional<char> SftpChannel::readLastByte(const std::string& path) {
    requireOpen();
    LIBSSH2_SFTP_HANDLE* h = openFile(path, LIBSSH2_FXF_READ, 0, "SFTP: Failed to open '" + path + "': ");
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    const int rc = retry([&] { return libssh2_sftp_fstat_ex(h, &attrs, 0); });
    // A missing size must not pass for a size of 0, which would report an unknown file as empty.
    if (rc != 0 || !(attrs.flags & LIBSSH2_SFTP_ATTR_SIZE)) {
        const std::string text = "SFTP: Read error on '" + path + "': " +
                                 (rc != 0 ? reason(rc) : std::string("The server did not report the file's size."));
        closeHandle(h);
        throw std::runtime_error(text);
    }
    if (attrs.filesize == 0) {
        closeHandle(h);
        return std::nullopt;
    }
    // Positions count from 0, so the last byte of a 10-byte file is at 9.
    libssh2_sftp_seek64(h, attrs.filesize - 1);
    char byte = 0;
    const ssize_t n = retry([&] { return libssh2_sftp_read(h, &byte, 1); });
    // A result of 0 means that the file became shorter after its size was read.
    if (n != 1) {
        const std::string text = "SFTP: Read error on '" + path + "': " +
                                 (n < 0 ? reason(static_cast<int>(n)) : std::string("The file ended early."));
        closeHandle(h);
        throw std::runtime_error(text);
    }
    closeHandle(h);
    return byte;
}

// Creates the file with the given mode if it does not exist, even for empty data. When a write
// fails, the part already acknowledged stays in the file.
void SftpChannel::appendFile(const std::string& path, const std::string& data, int mode) {
    requireOpen();
    LIBSSH2_SFTP_HANDLE* h = openFile(path, LIBSSH2_FXF_WRITE | LIBSSH2_FXF_APPEND | LIBSSH2_FXF_CREAT, mode,
                                      "SFTP: Failed to open '" + path + "' for append: ");
    size_t done = 0;
    while (done < data.size()) {
        // One write may take less than it was offered, so the rest is offered again until
        // everything is acknowledged.
        const ssize_t n = retry([&] { return libssh2_sftp_write(h, data.data() + done, data.size() - done); });
        if (n < 1) {
            const std::string text = "SFTP: Write error on '" + path + "': " + reason(static_cast<int>(n));
            closeHandle(h);
            throw std::runtime_error(text);
        }
        done += static_cast<size_t>(n);
    }
    closeHandle(h);
}

// The result is 0 on each return; failure is reported by exception alone, as in the other calls
// here that return an int.
int SftpChannel::mkdir(const std::string& path, int mode) {
    requireOpen();
    const int rc =
        retry([&] { return libssh2_sftp_mkdir_ex(sftp_, path.data(), static_cast<unsigned>(path.size()), mode); });
    if (rc != 0) fail("SFTP: Failed to mkdir '" + path + "': ", rc);
    return 0;
}

// Works on empty folders only, which is why SftpFs::removeTree clears the contents first.
int SftpChannel::rmdir(const std::string& path) {
    requireOpen();
    const int rc = retry([&] { return libssh2_sftp_rmdir_ex(sftp_, path.data(), static_cast<unsigned>(path.size())); });
    if (rc != 0) fail("SFTP: Failed to rmdir '" + path + "': ", rc);
    return 0;
}

int SftpChannel::unlink(const std::string& path) {
    requireOpen();
    const int rc =
        retry([&] { return libssh2_sftp_unlink_ex(sftp_, path.data(), static_cast<unsigned>(path.size())); });
    if (rc != 0) fail("SFTP: Failed to unlink '" + path + "': ", rc);
    return 0;
}

// The flags ask for an atomic replacement, but the rename request of SFTP version 3 has no field
// for them. With such a server, what happens to an existing target is up to the server.
int SftpChannel::rename(const std::string& oldPath, const std::string& newPath) {
    requireOpen();
    const int rc = retry([&] {
        return libssh2_sftp_rename_ex(sftp_, oldPath.data(), static_cast<unsigned>(oldPath.size()), newPath.data(),
                                      static_cast<unsigned>(newPath.size()),
                                      LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC |
                                          LIBSSH2_SFTP_RENAME_NATIVE);
    });
    if (rc != 0) fail("SFTP: Failed to rename '" + oldPath + "' -> '" + newPath + "': ", rc);
    return 0;
}

// Renames through the OpenSSH extension, which replaces an existing target. False means that the
// request was answered with a status and not carried out, so the caller can choose another way; a
// negative result throws.
bool SftpChannel::posixRename(const std::string& oldPath, const std::string& newPath) {
    requireOpen();
    const int rc = retry([&] {
        return libssh2_sftp_posix_rename_ex(sftp_, oldPath.data(), oldPath.size(), newPath.data(), newPath.size());
    });
    // libssh2 answers a server without the extension with the status "unsupported" itself, as a positive number.
    if (rc > 0) return false;
    if (rc != 0) fail("SFTP: Failed to rename '" + oldPath + "' -> '" + newPath + "': ", rc);
    return true;
}

int SftpChannel::setPermissions(const std::string& path, int mode) {
    requireOpen();
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    // Marks the mode as the one attribute being sent, so size, owner and times stay as they are.
    attrs.flags = LIBSSH2_SFTP_ATTR_PERMISSIONS;
    attrs.permissions = static_cast<unsigned long>(mode);
    const int rc = retry([&] {
        return libssh2_sftp_stat_ex(sftp_, path.data(), static_cast<unsigned>(path.size()), LIBSSH2_SFTP_SETSTAT,
                                    &attrs);
    });
    if (rc != 0) fail("SFTP: Failed to setstat '" + path + "': ", rc);
    return 0;
}

std::string SftpChannel::readlink(const std::string& path) {
    requireOpen();
    char buf[kLinkBuffer];
    const int rc = retry([&] {
        return libssh2_sftp_symlink_ex(sftp_, path.data(), static_cast<unsigned>(path.size()), buf, sizeof buf,
                                       LIBSSH2_SFTP_READLINK);
    });
    // The result is the length of the target, so zero is a failure too: a link without a target is
    // of no use to the caller.
    if (rc <= 0) fail("SFTP: Failed to readlink '" + path + "': ", rc);
    return std::string(buf, static_cast<size_t>(rc));
}

// Uses the same libssh2 call as readlink with another operation: the server turns the path into an
// absolute one. SftpFs::homeDirectory relies on this with ".".
std::string SftpChannel::realpath(const std::string& path) {
    requireOpen();
    char buf[kLinkBuffer];
    const int rc = retry([&] {
        return libssh2_sftp_symlink_ex(sftp_, path.data(), static_cast<unsigned>(path.size()), buf, sizeof buf,
                                       LIBSSH2_SFTP_REALPATH);
    });
    if (rc <= 0) fail("SFTP: Failed to resolve path '" + path + "': ", rc);
    return std::string(buf, static_cast<size_t>(rc));
}

} // namespace ovrin
