#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sftp/remotefs/RemoteFs.h"

namespace ovrin {

// Where one object-storage pane is and what it has loaded there: the bucket list (empty location) or a bucket and
// key prefix ("photos/2024/"), the rows loaded so far page by page, the paging state, the last listing failure and
// the row order. It does no input or output: the pane asks its worker for pages and feeds the results in here on the
// UI thread. A non-empty location always ends in "/", never starts with one and never carries "s3://".
class S3BrowserModel {
public:
    // A folder never holds more rows than this; the status line says so when it has more.
    static constexpr size_t kMaxEntries = 200000;

    std::string location;
    std::vector<remotefs::RemoteEntry> entries;  // always ordered by entryLess
    std::string continuationToken;               // empty when there is no next page
    bool hasMore = false;
    bool capped = false;   // the row limit was reached; no further pages for this location
    bool loading = false;  // a page request is in flight; the pane sets it, every result clears it
    remotefs::RemoteError error;  // the last listing failure; kind 0 = none
    int sortColumn = 0;           // 0 name, 1 size, 2 modified, 3 storage class
    bool sortAscending = true;

    // Starts a location afresh: no rows, no token, no flags, no error. The order stays.
    void setLocation(std::string newLocation);
    // Takes a page's rows (up to the limit), its token and more-flag, and clears loading. True when rows loaded
    // earlier changed position, so the view drops whatever it keeps by row position.
    bool appendPage(remotefs::ListPage page);
    // Keeps the rows loaded so far; clears loading.
    void setError(remotefs::RemoteError failure);
    // The same column again turns the direction round; another column sorts ascending by it.
    void sortBy(int column);

    std::string bucket() const;
    std::string prefix() const;
    // The object key of a row ("a/x.jpg", "a/b/" for a folder); empty at the bucket list.
    std::string keyFor(const remotefs::RemoteEntry& entry) const;
    // The row's path as the remote file system takes it (bucket/key); for a folder-like row, the location to open.
    std::string pathFor(const remotefs::RemoteEntry& entry) const;
    // ("Buckets", "") then one crumb per non-empty segment of the location.
    std::vector<std::pair<std::string, std::string>> breadcrumbs() const;
    // The line under the list; empty while an error is shown.
    std::string statusText() const;

    // A typed location in normal form: " S3://Photos/2024 " gives "Photos/2024/", "///" the bucket list.
    static std::string parseLocation(std::string typed);
    // "1023 B", "1.50 KB", "10.0 KB", "100 KB", ... "1024 PB".
    static std::string formatSize(std::uint64_t bytes);
    // Local time as "2024-06-01 14:05"; empty for 0 or less.
    static std::string formatTime(std::int64_t seconds);
    // "1,234,567".
    static std::string formatCount(std::uint64_t n);
    // Names compared with ASCII case folded, the shorter first on a common prefix, byte order breaking full ties.
    static bool nameLess(const remotefs::RemoteEntry& a, const remotefs::RemoteEntry& b);

private:
    // Folder-like rows first, then the current column and direction; see the .cpp for the tie rules.
    std::function<bool(const remotefs::RemoteEntry&, const remotefs::RemoteEntry&)> entryLess() const;
};

} // namespace ovrin
