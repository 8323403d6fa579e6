/*
 * Runs the transfer queue's jobs against an S3 store: one object down to a file, one file up, or a
 * walk that reports the keys below a folder. The factory checks a description and builds a
 * transport that owns the HTTP client and the S3 client using it. A download streams chunks into a
 * temporary file and moves it over the target at the end, while an upload chooses one request or
 * several parts by file size. Job failures leave as exceptions but a cancel is a plain return, so
 * a normal return alone does not prove that the transfer completed.
 */
#include "s3/transfer/S3TransferTransport.h"

#include "s3/core/PageMarkers.h"
#include "s3/core/S3Multipart.h"
#include "s3/fs/S3RemoteFs.h"
#include "s3/transfer/S3LocalNames.h"
#include "sftp/transfer/TransportRegistry.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace ovrin::s3 {
namespace {

namespace fs = std::filesystem;

// Floor for the part size. S3TransportSpec.cpp applies the same value before it builds the
// transport key, so the two must change together, or a key would name a part size the transport
// does not use.
constexpr uint64_t kMinPartSize = 5242880;
constexpr int kListPageKeys = 1000;
// Beyond this many keys one listing page is likely to answer for several of them at once.
constexpr size_t kHeadOnlyKeys = 3;
// Chunks from the HTTP client are small (some KiB); a large buffer turns them into few, large writes.
constexpr size_t kWriteBuffer = 1 << 20;

// The temporary file of a download; closing it is the caller's business, since a failed close is a failed write.
class PartFile final {
public:
    // buffer_ is declared before file_, and setvbuf must come before the first write. The
    // destructor's fclose runs before the members are destroyed, so the stream never flushes from
    // a freed buffer.
    explicit PartFile(const fs::path& path) : file_(std::fopen(path.c_str(), "wb")) {
        if (file_) std::setvbuf(file_, buffer_.get(), _IOFBF, kWriteBuffer);
    }
    ~PartFile() {
        if (file_) std::fclose(file_);
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    bool isOpen() const { return file_ != nullptr; }
    bool write(std::string_view chunk) { return std::fwrite(chunk.data(), 1, chunk.size(), file_) == chunk.size(); }
    // Needs an open file. fwrite may only fill the buffer, so a full disk can first show up here.
    // Flush and close are separate statements so that the stream is closed even when the flush
    // fails, and clearing file_ keeps the destructor from closing it again.
    bool close() {
        const bool flushed = std::fflush(file_) == 0;
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        return flushed && closed;
    }

private:
    std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kWriteBuffer);
    std::FILE* file_;
};

// rename(2) replaces the target in one step; a target on another volume than its own folder (a bind mount of the
// single file) refuses that, and there the copy is the best left.
std::error_code moveIntoPlace(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    // This returns on success too, since an empty code is not cross_device_link; only that one
    // error goes on to the copy.
    if (ec != std::errc::cross_device_link) return ec;
    ec.clear();
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return ec;
    // The target is complete by now, so a temporary file that cannot be removed does not turn the
    // save into a failure.
    fs::remove(from, ec);
    return {};
}

// Appends to the file name instead of adding a path level, so the result stays in the target's
// folder: a.jpg with tag 7 gives a.jpg.7.ovrin-part. Transfers to one target under different tags
// write to different files.
fs::path partPathFor(const fs::path& target, const std::string& tag) {
    fs::path part = target;
    part += tag.empty() ? std::string(".ovrin-part") : "." + tag + ".ovrin-part";
    return part;
}

} // namespace

S3Error downloadObjectToFile(S3Client& client, const std::string& bucket, const std::string& key,
                             const fs::path& target, const std::string& tag, CancelFlag cancel,
                             const std::function<void(uint64_t)>& progress) {
    const fs::path part = partPathFor(target, tag);
    std::error_code ignored;
    // An error here is not reported by itself: if the folder is still missing, opening the
    // temporary file fails below.
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ignored);

    bool writeFailed = false;
    S3Result<S3ObjectInfo> got;
    {
        PartFile file(part);
        if (!file.isOpen()) {
            writeFailed = true;
        } else {
            const BodySink sink = [&](std::string_view chunk) {
                // Returning false tells the client to stop. The flag keeps the cause on this side,
                // so the message below does not depend on the error the request then reports.
                if (!file.write(chunk)) {
                    writeFailed = true;
                    return false;
                }
                if (progress) progress(chunk.size());
                return true;
            };
            got = client.getObject(bucket, key, sink, std::nullopt, cancel, {});
            // Closing before the move makes a late write error known while the target is still
            // untouched.
            if (!file.close()) writeFailed = true;
        }
    }

    // Read after the request, so a cancel raised while the last bytes arrived still discards a
    // complete download. A null flag means nobody can cancel.
    const bool cancelled = cancel && cancel->load();
    if (writeFailed) {
        fs::remove(part, ignored);
        return localError("Could not write to " + target.string());
    }
    if (got.ok() && !cancelled) {
        if (const std::error_code ec = moveIntoPlace(part, target)) {
            fs::remove(part, ignored);
            return localError("Could not save " + target.string() + ": " + ec.message());
        }
        return {};
    }
    fs::remove(part, ignored);
    if (cancelled || got.error.kind == Cancelled) return cancelledError();
    return got.error;
}

S3Result<std::vector<std::string>> findExistingKeys(S3Client& client, const std::string& bucket,
                                                    const std::string& prefix, const std::string& delimiter,
                                                    const std::vector<std::string>& keys, CancelFlag cancel) {
    // The set merges duplicates, so a key costs at most one HEAD and the page arithmetic below
    // counts distinct keys.
    const std::set<std::string> wanted(keys.begin(), keys.end());
    std::set<std::string> found;
    if (wanted.size() > kHeadOnlyKeys) {
        std::string token;
        PageMarkers seen;
        size_t pages = 0;
        for (;;) {
            auto page = client.listObjectsPage(bucket, prefix, delimiter, token, kListPageKeys, cancel);
            if (!page.ok()) return page.error;
            // Weighs listing requests spent against HEADs still needed: with five keys wanted and
            // three found after page 2, two are left, 2 >= 2 holds, and two HEADs finish the job.
            // Once every key is found, zero are left and the loop ends as well.
            ++pages;
            for (const auto& object : page.value->objects)
                if (wanted.count(object.key) != 0) found.insert(object.key);
            if (!page.value->isTruncated || page.value->nextContinuationToken.empty()) break;
            // Another page costs a request; past this point the remaining HEADs cost no more.
            if (pages >= wanted.size() - found.size()) break;
            token = page.value->nextContinuationToken;
            // A store going round in circles: the keys not seen yet are asked for one by one below.
            if (!seen.advance(token)) break;
        }
    }
    // The listing only proves presence. A key it did not show may sit on a page that was not
    // fetched, so it is asked for directly. NoSuchKey means absent; any other error ends the whole
    // check, because a key in an unknown state must not pass as missing.
    for (const auto& key : wanted) {
        if (found.count(key) != 0) continue;
        auto head = client.headObject(bucket, key, cancel);
        if (head.ok())
            found.insert(key);
        else if (head.error.kind != NoSuchKey)
            return head.error;
    }
    std::vector<std::string> existing;
    std::set<std::string> reported;
    // Goes through the caller's list, not the sorted set, to keep its order, and insert().second
    // drops repeats: b, a, b with both present gives b, a.
    for (const auto& key : keys)
        if (found.count(key) != 0 && reported.insert(key).second) existing.push_back(key);
    return existing;
}

// http_ is declared before client_ in the class, so it is set when its pointer is handed to the
// client; swapping the members would read it before it exists. A small part size is raised:
// 1048576 becomes 5242880.
S3TransferTransport::S3TransferTransport(S3ClientConfig config, std::unique_ptr<http::IHttpClient> httpClient,
                                         uint64_t partSize)
    : http_(std::move(httpClient)),
      client_(std::make_unique<S3Client>(std::move(config), http_.get())),
      partSize_(std::max(partSize, kMinPartSize)) {}

// The client points into the HTTP client, so it goes first.
S3TransferTransport::~S3TransferTransport() { client_.reset(); }

void S3TransferTransport::download(TransferJob& job) {
    std::string bucket;
    std::string key;
    splitS3Path(job.remotePath, bucket, key);
    // Chunk sizes are added to the job's counter, whereas upload overwrites it with a running
    // total.
    const S3Error error = downloadObjectToFile(*client_, bucket, key, fs::path(job.localPath), job.id, &job.cancel,
                                               [&job](uint64_t bytes) { job.transferredBytes.fetch_add(bytes); });
    if (error.kind == None || error.kind == Cancelled) return;
    throw std::runtime_error(error.message);
}

void S3TransferTransport::upload(TransferJob& job) {
    std::string bucket;
    std::string key;
    splitS3Path(job.remotePath, bucket, key);
    std::error_code ec;
    const uint64_t size = fs::file_size(fs::path(job.localPath), ec);
    if (ec) throw std::runtime_error("Could not read " + job.localPath + ": " + ec.message());
    std::ifstream in(job.localPath, std::ios::binary);
    if (!in) throw std::runtime_error("Could not open " + job.localPath);
    const std::string contentType = contentTypeForPath(job.localPath);

    S3Result<std::string> sent;
    // Strictly greater: with parts of 16777216 bytes, a file of exactly that size goes up in one
    // request and one more byte makes it multipart. The single request holds the file in memory,
    // so partSize_ also bounds that buffer.
    if (size > partSize_) {
        // Reads by absolute offset, so a part can be asked for again. clear() is needed because a
        // read past the end leaves the fail bit set, and seekg then does not move. All calls share
        // one stream, so they must not overlap.
        const PartReader reader = [&in](uint64_t offset, uint64_t length, std::string& out) {
            out.resize(length);
            in.clear();
            in.seekg(static_cast<std::streamoff>(offset));
            in.read(out.data(), static_cast<std::streamsize>(length));
            return in.gcount() == static_cast<std::streamsize>(length);
        };
        sent = multipartUpload(*client_, bucket, key, size, reader, contentType, &job.cancel,
                               [&job](uint64_t done, uint64_t) { job.transferredBytes.store(done); }, partSize_);
    } else {
        std::string body(size, '\0');
        in.read(body.data(), static_cast<std::streamsize>(size));
        if (in.gcount() != static_cast<std::streamsize>(size))
            throw std::runtime_error("Could not read " + job.localPath);
        sent = client_->putObject(bucket, key, body, contentType, &job.cancel,
                                  [&job, size](uint64_t up, uint64_t) { job.transferredBytes.store(std::min(up, size)); });
    }
    if (sent.ok()) {
        job.transferredBytes.store(size);
        return;
    }
    if (job.cancel.load() || sent.error.kind == Cancelled) return;
    throw std::runtime_error(sent.error.message);
}

void S3TransferTransport::walk(const std::string& remoteDir, const WalkVisitor& visitor,
                               const std::atomic<bool>& cancel) {
    std::string bucket;
    std::string prefix;
    splitS3Path(remoteDir, bucket, prefix);
    // The slash keeps siblings out: without it, photos would also match photos2/a.jpg. An empty
    // prefix stays empty and lists the whole bucket.
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';

    // One map serves the whole walk, so names stay distinct across pages too.
    LocalNameMap names;
    std::string token;
    PageMarkers seen;
    while (!cancel.load()) {
        // No delimiter: every key at any depth, so a deep tree costs pages of 1000 keys, not a request per folder.
        auto page = client_->listObjectsPage(bucket, prefix, {}, token, kListPageKeys, &cancel);
        if (!page.ok()) {
            if (page.error.kind == Cancelled) return;
            throw std::runtime_error(page.error.message);
        }
        for (const auto& object : page.value->objects) {
            if (cancel.load()) return;
            // The folder's own marker object names the folder itself.
            if (object.key.size() <= prefix.size() || object.key.compare(0, prefix.size(), prefix) != 0) continue;
            // Never empty, because keys no longer than the prefix were skipped, so back() is
            // valid. With prefix a/, the key a/b/ gives b/, a folder, and a/b/c.txt gives b/c.txt,
            // a file.
            const std::string rel = object.key.substr(prefix.size());
            WalkEntry entry;
            entry.remotePath = bucket + "/" + object.key;
            entry.mtime = object.lastModified;
            if (rel.back() == '/') {
                entry.isDirectory = true;
                entry.relativePath = names.mapDirectory(rel);
            } else {
                entry.size = object.size;
                entry.relativePath = names.mapFile(rel);
            }
            visitor(entry);
        }
        token = page.value->isTruncated ? page.value->nextContinuationToken : std::string();
        if (token.empty()) return;
        // A token seen before would repeat pages forever. findExistingKeys can fall back to HEAD
        // requests, but a walk has no other source for the remaining keys, so it fails.
        if (!seen.advance(token)) throw std::runtime_error(PageMarkers::repeatedError().message);
    }
}

std::unique_ptr<ITransferTransport> makeS3TransferTransport(const TransportSpec& spec) {
    // The pointer cast below checks nothing at run time, so the kind is what vouches for the
    // config's type.
    if (spec.kind != "s3" || !spec.config) throw std::runtime_error("not an S3 transfer");
    const auto config = std::static_pointer_cast<const S3TransferConfig>(spec.config);
    // The cast passes on only the S3ClientConfig part; partSize travels as its own argument.
    return std::make_unique<S3TransferTransport>(static_cast<const S3ClientConfig&>(*config),
                                                 http::makeCurlHttpClient(), config->partSize);
}

// Each request stands alone and its transfer watches the job's cancel flag, which the queue raises when it stops,
// so the abandon token has nothing to cut.
void registerS3TransferTransport() {
    registerTransportFactory("s3", [](const TransportSpec& spec, const std::shared_ptr<CancelToken>&) {
        return makeS3TransferTransport(spec);
    });
}

} // namespace ovrin::s3
