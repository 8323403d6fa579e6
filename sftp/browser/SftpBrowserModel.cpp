#include "sftp/browser/SftpBrowserModel.h"

#include <algorithm>
#include <exception>

namespace ovrin {

namespace {

// -1, 0 or 1.
template <typename T>
int compare(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

int compareBy(const SftpFileEntry& a, const SftpFileEntry& b, SftpSortColumn column) {
    switch (column) {
    case SftpSortColumn::Size:
        return compare(a.size, b.size);
    case SftpSortColumn::Modified:
        return compare(static_cast<int64_t>(a.mtime), static_cast<int64_t>(b.mtime));
    case SftpSortColumn::Permissions:
        return compare(a.permissions, b.permissions);
    case SftpSortColumn::Name:
    default:
        return a.name.compare(b.name) < 0 ? -1 : (a.name == b.name ? 0 : 1);
    }
}

} // namespace

bool sftpEntryBefore(const SftpFileEntry& a, const SftpFileEntry& b, SftpSortColumn column, int descending) {
    if (a.isDir != b.isDir) return a.isDir;
    const int c = compareBy(a, b, column);
    return descending ? c > 0 : c < 0;
}

std::string sftpParentPath(const std::string& path) {
    if (path.empty() || path == "/") return {};
    std::string p = path;
    if (p.back() == '/') p.pop_back();
    const auto slash = p.rfind('/');
    if (p.empty() || slash == std::string::npos || slash == 0) return "/";
    return p.substr(0, slash);
}

bool SftpBrowserModel::list(const std::string& path, std::vector<SftpFileEntry>& out) {
    lastError_.clear();
    try {
        out = fs_->listDir(path);
        return true;
    } catch (const std::exception& e) {
        lastError_ = e.what();
        return false;
    }
}

void SftpBrowserModel::rebuild() {
    ++revision_;
    entries_.clear();
    for (const auto& e : listed_)
        if (showHidden_ || e.name.empty() || e.name[0] != '.') entries_.push_back(e);
    // A stable sort, though the order among equal entries is not promised: it keeps a re-sort from shuffling them.
    std::stable_sort(entries_.begin(), entries_.end(), [this](const SftpFileEntry& a, const SftpFileEntry& b) {
        return sftpEntryBefore(a, b, sortColumn_, sortDescending_);
    });
}

bool SftpBrowserModel::navigate(const std::string& path) {
    std::vector<SftpFileEntry> fresh;
    if (!list(path, fresh)) return false;
    if (!currentPath_.empty()) backHistory_.push_back(currentPath_);
    forwardHistory_.clear();
    currentPath_ = path;
    listed_ = std::move(fresh);
    rebuild();
    return true;
}

bool SftpBrowserModel::refresh() {
    if (currentPath_.empty()) return false;
    std::vector<SftpFileEntry> fresh;
    if (!list(currentPath_, fresh)) return false;
    listed_ = std::move(fresh);
    rebuild();
    return true;
}

bool SftpBrowserModel::goUp() {
    const std::string parent = sftpParentPath(currentPath_);
    if (parent.empty()) return false;
    return navigate(parent);
}

bool SftpBrowserModel::goBack() {
    if (backHistory_.empty()) return false;
    const std::string path = backHistory_.back();
    backHistory_.pop_back();
    std::vector<SftpFileEntry> fresh;
    if (!list(path, fresh)) {
        backHistory_.push_back(path);
        return false;
    }
    forwardHistory_.push_back(currentPath_);
    currentPath_ = path;
    listed_ = std::move(fresh);
    rebuild();
    return true;
}

bool SftpBrowserModel::goForward() {
    if (forwardHistory_.empty()) return false;
    const std::string path = forwardHistory_.back();
    forwardHistory_.pop_back();
    std::vector<SftpFileEntry> fresh;
    if (!list(path, fresh)) {
        forwardHistory_.push_back(path);
        return false;
    }
    backHistory_.push_back(currentPath_);
    currentPath_ = path;
    listed_ = std::move(fresh);
    rebuild();
    return true;
}

void SftpBrowserModel::setShowHidden(bool show) {
    showHidden_ = show;
    rebuild();
}

void SftpBrowserModel::setSortColumn(SftpSortColumn column) {
    if (column == sortColumn_) {
        sortDescending_ = sortDescending_ ? 0 : 1;
    } else {
        sortColumn_ = column;
        sortDescending_ = 0;
    }
    rebuild();
}

} // namespace ovrin
