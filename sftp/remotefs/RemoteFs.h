#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ovrin::remotefs {

// The kind of a failure. Callers branch on the value of a result, not on the kind; the kind only tells them which
// remedy to offer (sign in again, check the clock, ...).
enum RemoteErrorKind : int {
    None = 0,
    NotFound = 1,
    AccessDenied = 2,
    BadCredentials = 3,
    ClockSkew = 4,
    Network = 5,
    Cancelled = 6,
    Unsupported = 7,
    Failed = 8,
};

struct RemoteError {
    int kind = None;
    std::string message;  // one sentence, shown to the user unchanged
    std::string detail;   // technical detail for the user to quote; may be empty
};

// Either the operation's value or the error that explains why there is none. No remote failure is thrown.
template <class T>
struct Result {
    std::optional<T> value;
    RemoteError error;

    Result(T v) : value(std::move(v)) {}
    Result(RemoteError e) : error(std::move(e)) {}
    Result(Result&&) noexcept = default;
    Result& operator=(Result&&) noexcept = default;
    Result(const Result&) = default;
    Result& operator=(const Result&) = default;

    bool ok() const { return value.has_value(); }
};

struct RemoteEntry {
    std::string name;  // last segment only, no trailing "/"
    uint64_t size = 0;
    int64_t modified = 0;  // seconds since 1970 UTC; 0 when unknown
    bool isDirectory = false;
    std::string storageClass;
    std::string etag;         // without quotes
    std::string contentType;  // stat only
    std::map<std::string, std::string> metadata;  // stat only
    // Reserved for back ends that need more; nothing in the program sets or reads them.
    int reservedNumber = 0;
    bool reservedFlag = false;
    std::string reservedText;
};

struct ListPage {
    std::vector<RemoteEntry> entries;
    std::string continuationToken;  // empty on the last page
    bool hasMore = false;
};

// What a back end offers. Nothing reads it yet; it documents a back end's reach.
struct Capabilities {
    bool permissions = false;
    bool symbolicLinks = false;
    bool appendWrites = false;
    bool atomicRename = false;
    bool metadata = false;
    bool storageClasses = false;
    bool pagedListing = false;
};

// A remote store seen as a tree of folders and files. Every call blocks, runs on a worker thread, reads the cancel
// flag (which may be null) while it works and returns kind Cancelled soon after the flag is raised. One instance is
// used by one thread at a time.
class IRemoteFs {
public:
    virtual ~IRemoteFs() = default;
    virtual Capabilities capabilities() = 0;
    // One page; an empty token asks for the first one.
    virtual Result<ListPage> list(const std::string& path, const std::string& continuationToken,
                                  const std::atomic<bool>* cancel) = 0;
    virtual Result<RemoteEntry> stat(const std::string& path, const std::atomic<bool>* cancel) = 0;
    // At most maxBytes from the start; a shorter result is the whole file.
    virtual Result<std::string> read(const std::string& path, uint64_t maxBytes, const std::atomic<bool>* cancel) = 0;
    virtual Result<bool> remove(const std::string& path, const std::atomic<bool>* cancel) = 0;
    virtual Result<bool> rename(const std::string& fromPath, const std::string& toPath,
                                const std::atomic<bool>* cancel) = 0;
    virtual Result<bool> makeDirectory(const std::string& path, const std::atomic<bool>* cancel) = 0;
};

// The errors the worker makes itself.
RemoteError remoteErrorConnectionFailed();
RemoteError remoteErrorUnexpected();
RemoteError remoteErrorCancelled();

} // namespace ovrin::remotefs
