#pragma once

#include "sftp/browser/SftpFs.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ovrin {

// The sort key; the pane's column headers "Name", "Size", "Modified" and "Permissions" in that order.
enum class SftpSortColumn : int { Name = 0, Size = 1, Modified = 2, Permissions = 3 };

// The view's ordering: directories first in both orders, then the column (names byte by byte, sizes and modes
// unsigned, times signed), reversed when `descending` is 1. Entries equal under the column have no further order.
bool sftpEntryBefore(const SftpFileEntry& a, const SftpFileEntry& b, SftpSortColumn column, int descending);
// The folder one level up: "/" for "/home", "docs" and "/"-less texts; "/home" for "/home/user/". Empty when there
// is no step up (from "" or "/").
std::string sftpParentPath(const std::string& path);

// A move through the folders: the folder it lists and what it does to the history once that listing arrived.
enum class SftpStep : int { Navigate = 0, Refresh = 1, Back = 2, Forward = 3 };

// The directory state of one SFTP pane: current path, listing, the filtered and sorted view, history, sort and the
// hidden-file switch. Listing failures never throw: the text goes to lastError and nothing else changes.
//
// A step runs in two halves, so that its listing can be read on another thread: folderFor names the folder to list,
// and apply records the step once the listing is there (setError when it failed). The blocking forms (navigate,
// refresh, goUp, goBack, goForward) do both at once over the SftpFs given at construction, and do nothing without
// one. UI thread only; the SftpFs, when given, must outlive it and belong to this thread.
class SftpBrowserModel final {
public:
    explicit SftpBrowserModel(SftpFs* fs = nullptr) : fs_(fs) {}
    SftpBrowserModel(const SftpBrowserModel&) = delete;
    SftpBrowserModel& operator=(const SftpBrowserModel&) = delete;

    // The folder `step` lists: `path` for Navigate, the current folder for Refresh, the top of the back or forward
    // history. Empty when the step has nothing to do.
    std::string folderFor(SftpStep step, const std::string& path = {}) const;
    // Records `step` with the listing of `folder`: the current folder and history move as the step says. False,
    // with nothing changed, when the history no longer fits the step (another step was recorded meanwhile).
    bool apply(SftpStep step, const std::string& folder, std::vector<SftpFileEntry> listing);
    void setError(std::string text) { lastError_ = std::move(text); }

    bool navigate(const std::string& path);
    bool refresh();
    bool goUp();
    bool goBack();
    bool goForward();
    bool canGoBack() const { return !backHistory_.empty(); }
    bool canGoForward() const { return !forwardHistory_.empty(); }

    void setShowHidden(bool show);
    bool showHidden() const { return showHidden_; }
    // The same column again flips the order; another column sorts ascending by it.
    void setSortColumn(SftpSortColumn column);
    SftpSortColumn sortColumn() const { return sortColumn_; }
    int sortDescending() const { return sortDescending_; }

    const std::string& lastError() const { return lastError_; }
    const std::string& currentPath() const { return currentPath_; }
    const std::vector<SftpFileEntry>& entries() const { return entries_; }
    const std::vector<SftpFileEntry>& listed() const { return listed_; }
    uint64_t revision() const { return revision_; }

private:
    // The blocking form of a step.
    bool run(SftpStep step, const std::string& path = {});
    void rebuild();

    SftpFs* fs_;
    std::string currentPath_;
    std::vector<SftpFileEntry> listed_;
    std::vector<SftpFileEntry> entries_;
    std::vector<std::string> backHistory_;
    std::vector<std::string> forwardHistory_;
    SftpSortColumn sortColumn_ = SftpSortColumn::Name;
    int sortDescending_ = 0;
    bool showHidden_ = true;
    uint64_t revision_ = 0;
    std::string lastError_;
};

} // namespace ovrin
