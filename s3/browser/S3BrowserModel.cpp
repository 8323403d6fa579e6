/*
 * Builds one sorted row list from listing pages and derives keys, paths, breadcrumbs and status
 * text from it and the location string. setLocation empties the listing, appendPage then adds
 * pages one after another, and setError records a failure beside the rows already there.
 * appendPage and sortBy both order through entryLess, so a page can be merged into rows that are
 * already sorted. setLocation stores its argument unchecked, so callers need to pass the form
 * parseLocation yields.
 */
#include "s3/browser/S3BrowserModel.h"

#include "app/platform/ByteSize.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>

namespace ovrin {

namespace {

using remotefs::RemoteEntry;

// Works on unsigned values so that bytes from 0x80 up, as in UTF-8 names, sort after ASCII instead
// of turning negative.
unsigned char lowered(char c) {
    auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

bool isTrimmed(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool startsWithSchemeFolded(const std::string& text) {
    static constexpr char kScheme[] = "s3://";
    if (text.size() < 5) return false;
    for (size_t i = 0; i < 5; ++i) {
        if (lowered(text[i]) != static_cast<unsigned char>(kScheme[i])) return false;
    }
    return true;
}

std::string countWithNoun(size_t n, bool atRoot) {
    const char* noun = atRoot ? (n == 1 ? "bucket" : "buckets") : (n == 1 ? "item" : "items");
    return S3BrowserModel::formatCount(n) + " " + noun;
}

} // namespace

void S3BrowserModel::setLocation(std::string newLocation) {
    location = std::move(newLocation);
    entries.clear();
    continuationToken.clear();
    hasMore = false;
    capped = false;
    loading = false;
    error = remotefs::RemoteError{};
}

bool S3BrowserModel::appendPage(remotefs::ListPage page) {
    const size_t oldCount = entries.size();
    auto& incoming = page.entries;
    // The test keeps the unsigned subtraction from wrapping. With 199,990 rows loaded and a page
    // of 25, room is 10, so ten rows are taken and capped is set.
    size_t room = oldCount < kMaxEntries ? kMaxEntries - oldCount : 0;
    size_t taken = std::min(room, incoming.size());
    if (taken < incoming.size()) capped = true;
    // A range insert grows the vector geometrically, so 200 pages cost no more than one big page.
    entries.insert(entries.end(), std::make_move_iterator(incoming.begin()),
                   std::make_move_iterator(incoming.begin() + static_cast<std::ptrdiff_t>(taken)));

    hasMore = page.hasMore;
    continuationToken = std::move(page.continuationToken);
    // A page that exactly fills the limit drops no row, so the check above misses it; further
    // pages waiting still make the listing capped.
    if (!capped && hasMore && entries.size() >= kMaxEntries) capped = true;
    loading = false;

    const auto less = entryLess();
    // Taken after the insert, because a growing vector invalidates earlier iterators.
    const auto firstNew = entries.begin() + static_cast<std::ptrdiff_t>(oldCount);
    std::stable_sort(firstNew, entries.end(), less);
    // The store usually lists in key order, so a page normally follows the rows before it and needs no merge.
    if (oldCount > 0 && taken > 0 && less(*firstNew, entries[oldCount - 1])) {
        // Both ranges are sorted by the same order here, as inplace_merge requires. Rows a, c
        // followed by a page b, d become a, b, c, d; c has moved, hence true.
        std::inplace_merge(entries.begin(), firstNew, entries.end(), less);
        return true;
    }
    return false;
}

// hasMore and continuationToken stay as they were, so the same page can be asked for again.
void S3BrowserModel::setError(remotefs::RemoteError failure) {
    error = std::move(failure);
    loading = false;
}

void S3BrowserModel::sortBy(int column) {
    if (column == sortColumn) {
        sortAscending = !sortAscending;
    } else {
        sortColumn = column;
        sortAscending = true;
    }
    // entryLess copies the column and direction, so it has to be called after they change.
    std::stable_sort(entries.begin(), entries.end(), entryLess());
}

// Folder-like rows always lead and are only ever reversed by a descending name sort. Among file rows, equal sizes,
// times or storage classes fall back to ascending name order in both directions, so a reversed sort keeps ties
// readable.
std::function<bool(const RemoteEntry&, const RemoteEntry&)> S3BrowserModel::entryLess() const {
    const int column = sortColumn;
    const bool ascending = sortAscending;
    return [column, ascending](const RemoteEntry& a, const RemoteEntry& b) {
        if (a.isDirectory != b.isDirectory) return a.isDirectory;
        if (a.isDirectory) return (column == 0 && !ascending) ? nameLess(b, a) : nameLess(a, b);
        // Descending swaps the operands instead of negating the result, which would make equal
        // rows each less than the other and break the strict ordering the sort needs.
        const RemoteEntry& first = ascending ? a : b;
        const RemoteEntry& second = ascending ? b : a;
        switch (column) {
        case 0:
            return nameLess(first, second);
        case 1:
            if (first.size != second.size) return first.size < second.size;
            return nameLess(a, b);
        case 2:
            if (first.modified != second.modified) return first.modified < second.modified;
            return nameLess(a, b);
        case 3:
            if (first.storageClass != second.storageClass) return first.storageClass < second.storageClass;
            return nameLess(a, b);
        default:
            return nameLess(a, b);
        }
    };
}

std::string S3BrowserModel::bucket() const {
    auto slash = location.find('/');
    return slash == std::string::npos ? location : location.substr(0, slash);
}

std::string S3BrowserModel::prefix() const {
    auto slash = location.find('/');
    return slash == std::string::npos ? std::string() : location.substr(slash + 1);
}

std::string S3BrowserModel::keyFor(const RemoteEntry& entry) const {
    if (location.empty()) return {};
    // No separator is added, because the prefix of a normal location is empty or already ends in a
    // slash.
    std::string key = prefix() + entry.name;
    if (entry.isDirectory) key += '/';
    return key;
}

std::string S3BrowserModel::pathFor(const RemoteEntry& entry) const {
    std::string path = location;
    // At the bucket list nothing is put in front, so a folder-like row "photos" becomes "photos/",
    // a location in normal form.
    if (!path.empty() && path.back() != '/') path += '/';
    path += entry.name;
    if (entry.isDirectory && (path.empty() || path.back() != '/')) path += '/';
    return path;
}

std::vector<std::pair<std::string, std::string>> S3BrowserModel::breadcrumbs() const {
    std::vector<std::pair<std::string, std::string>> crumbs{{"Buckets", ""}};
    size_t start = 0;
    while (start < location.size()) {
        size_t slash = location.find('/', start);
        size_t end = slash == std::string::npos ? location.size() : slash;
        // Each target runs from the start of the location, so "photos/2024/" gives ("photos",
        // "photos/") and ("2024", "photos/2024/"). A doubled slash gets no crumb but stays in
        // later targets, which keeps them true to the key.
        if (end > start) crumbs.emplace_back(location.substr(start, end - start), location.substr(0, end) + "/");
        start = end + 1;
    }
    return crumbs;
}

std::string S3BrowserModel::statusText() const {
    if (error.kind != remotefs::None) return {};
    const bool atRoot = location.empty();
    // Tested before hasMore, since both can be set at once and the limit is what stops further
    // loading.
    if (capped) {
        return countWithNoun(entries.size(), atRoot) +
               " loaded \xC2\xB7 this folder has more than can be shown. Type a longer path to narrow it.";
    }
    if (hasMore) {
        std::string text = countWithNoun(entries.size(), atRoot) + " loaded \xC2\xB7 more available";
        // Pages normally come in name order, so any other order covers just the rows that have
        // arrived.
        if (sortColumn != 0 || !sortAscending) text += " \xC2\xB7 sorted among loaded items only";
        return text;
    }
    if (entries.empty()) {
        if (loading) return "Loading\xE2\x80\xA6";
        return atRoot ? "No buckets" : "This folder is empty";
    }
    return countWithNoun(entries.size(), atRoot);
}

std::string S3BrowserModel::parseLocation(std::string typed) {
    while (!typed.empty() && isTrimmed(typed.back())) typed.pop_back();
    size_t lead = 0;
    while (lead < typed.size() && isTrimmed(typed[lead])) ++lead;
    typed.erase(0, lead);
    if (startsWithSchemeFolded(typed)) typed.erase(0, 5);
    typed.erase(0, std::min(typed.find_first_not_of('/'), typed.size()));
    if (!typed.empty() && typed.back() != '/') typed += '/';
    return typed;
}

std::string S3BrowserModel::formatSize(std::uint64_t bytes) { return formatByteSize(bytes); }

std::string S3BrowserModel::formatTime(std::int64_t seconds) {
    if (seconds <= 0) return {};
    const auto t = static_cast<std::time_t>(seconds);
    std::tm local{};
    // localtime_r fills the caller's struct rather than shared storage, and returns null for a
    // time it cannot convert.
    if (!localtime_r(&t, &local)) return {};
    char text[32];
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) == 0) return {};
    return text;
}

std::string S3BrowserModel::formatCount(std::uint64_t n) {
    std::string digits = std::to_string(n);
    std::string text;
    text.reserve(digits.size() + digits.size() / 3);
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits left, itself included, are a multiple of
        // three: in "1234567" that is at index 1 (six left) and index 4 (three left).
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

bool S3BrowserModel::nameLess(const RemoteEntry& a, const RemoteEntry& b) {
    const std::string& x = a.name;
    const std::string& y = b.name;
    const size_t common = std::min(x.size(), y.size());
    for (size_t i = 0; i < common; ++i) {
        unsigned char p = lowered(x[i]);
        unsigned char q = lowered(y[i]);
        if (p != q) return p < q;
    }
    if (x.size() != y.size()) return x.size() < y.size();
    // Reached when the names differ at most in ASCII case: "A.txt" sorts before "a.txt", and just
    // identical names count as equal.
    return x < y;
}

} // namespace ovrin
