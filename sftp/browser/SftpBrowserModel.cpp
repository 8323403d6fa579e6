/*
 * Holds where a pane is, how it got there and what it shows. A step asks folderFor which folder to
 * list, and apply then commits path, history and listing together; run joins the two over fs_. The
 * view in entries_ is derived from listed_ by rebuild, which runs after each change of listing,
 * sort or hidden switch and raises revision_, so a reader can tell that the view was rebuilt.
 */
#include "sftp/browser/SftpBrowserModel.h"

#include <algorithm>
#include <exception>

namespace ovrin {

namespace {

// -1, 0 or 1.
template <typename T>
int compare(T a, T b) {
    // Comparing instead of subtracting keeps unsigned values from wrapping around.
    return a < b ? -1 : (b < a ? 1 : 0);
}

int compareBy(const SftpFileEntry& a, const SftpFileEntry& b, SftpSortColumn column) {
    switch (column) {
    case SftpSortColumn::Size:
        return compare(a.size, b.size);
    case SftpSortColumn::Modified:
        // As a signed value, a time with its top bit set sorts before 0 instead of last.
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
    // Decided before the direction is looked at, so descending order leaves directories on top.
    if (a.isDir != b.isDir) return a.isDir;
    const int c = compareBy(a, b, column);
    // Equal entries give false in both directions; the sort needs a strict order, so descending
    // must not become a plain negation.
    return descending ? c > 0 : c < 0;
}

std::string sftpParentPath(const std::string& path) {
    if (path.empty() || path == "/") return {};
    std::string p = path;
    // Just one separator goes: "/home/user/" becomes "/home/user", whose last slash at 5 leaves
    // "/home".
    if (p.back() == '/') p.pop_back();
    const auto slash = p.rfind('/');
    if (p.empty() || slash == std::string::npos || slash == 0) return "/";
    return p.substr(0, slash);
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

std::string SftpBrowserModel::folderFor(SftpStep step, const std::string& path) const {
    switch (step) {
    case SftpStep::Navigate:
        return path;
    case SftpStep::Refresh:
        return currentPath_;
    case SftpStep::Back:
        return backHistory_.empty() ? std::string() : backHistory_.back();
    case SftpStep::Forward:
        return forwardHistory_.empty() ? std::string() : forwardHistory_.back();
    }
    return {};
}

bool SftpBrowserModel::apply(SftpStep step, const std::string& folder, std::vector<SftpFileEntry> listing) {
    // For Back and Forward a match also proves that the history is not empty, which the pop_back
    // calls below rely on.
    if (folder.empty() || folderFor(step, folder) != folder) return false;
    lastError_.clear();
    switch (step) {
    case SftpStep::Navigate:
        // The first navigation has no folder to return to, so it adds nothing to the history.
        if (!currentPath_.empty()) backHistory_.push_back(currentPath_);
        forwardHistory_.clear();
        break;
    case SftpStep::Refresh:
        break;
    case SftpStep::Back:
        // At "/c" with back history "/a", "/b", going back to "/b" leaves "/a" behind and puts
        // "/c" on the forward side. The folder text is read again after the pop, so it must not
        // refer into the history itself.
        backHistory_.pop_back();
        forwardHistory_.push_back(currentPath_);
        break;
    case SftpStep::Forward:
        forwardHistory_.pop_back();
        backHistory_.push_back(currentPath_);
        break;
    }
    currentPath_ = folder;
    listed_ = std::move(listing);
    rebuild();
    return true;
}

bool SftpBrowserModel::run(SftpStep step, const std::string& path) {
    const std::string folder = folderFor(step, path);
    if (folder.empty() || !fs_) return false;
    lastError_.clear();
    try {
        // The listing is read before apply starts, so a throw leaves path, history and view as
        // they were.
        return apply(step, folder, fs_->listDir(folder));
    } catch (const std::exception& e) {
        lastError_ = e.what();
        return false;
    }
}

bool SftpBrowserModel::navigate(const std::string& path) { return run(SftpStep::Navigate, path); }
bool SftpBrowserModel::refresh() { return run(SftpStep::Refresh); }
bool SftpBrowserModel::goBack() { return run(SftpStep::Back); }
bool SftpBrowserModel::goForward() { return run(SftpStep::Forward); }

bool SftpBrowserModel::goUp() {
    const std::string parent = sftpParentPath(currentPath_);
    if (parent.empty()) return false;
    // Going up is an ordinary navigation: goBack returns to the child, and the forward history is
    // cleared.
    return navigate(parent);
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
