#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ovrin {

// One entry of a file dialog's type list: a name and comma-separated extensions without dots ("*" for all).
struct FileFilter {
    std::string name;
    std::string extensions;
};

// Loads and starts GTK when that has not happened yet; false when file dialogs cannot be shown.
bool fileDialogsAvailable();

// The system's open-file dialog; blocks the calling (UI) thread until the user answers. The chosen path, or
// empty on cancel or when no dialog can be shown. Under UI-test mode (OVRIN_UITEST present) no dialog opens: the
// first non-empty ";"-separated entry of OVRIN_UITEST_PICK_FILES answers, an unset variable cancels.
std::optional<std::string> pickOpenFile(const std::vector<FileFilter>& filters, const std::string& defaultFolder);

// The system's open-file dialog allowing several files and no filter; blocks like pickOpenFile. Every chosen path,
// or none on cancel. Under UI-test mode every non-empty ";"-separated entry of OVRIN_UITEST_PICK_FILES answers.
std::vector<std::string> pickFiles(const std::string& defaultFolder);

// The system's save dialog, which asks before replacing an existing file; blocks like pickOpenFile. Under UI-test
// mode the first entry of OVRIN_UITEST_PICK_SAVE answers, an unset variable cancels.
std::optional<std::string> pickSaveFile(const std::string& defaultName, const std::string& defaultFolder);

// The system's folder picker; blocks like pickOpenFile. Under UI-test mode the first entry of
// OVRIN_UITEST_PICK_FOLDER answers, an unset variable cancels.
std::optional<std::string> pickFolder(const std::string& defaultFolder);

namespace detail {
// The answer UI-test mode gives from a OVRIN_UITEST_PICK_FILES value.
std::optional<std::string> firstPickedFile(const char* value);
// Every non-empty ";"-separated entry of a OVRIN_UITEST_PICK_FILES value, in order.
std::vector<std::string> pickedFiles(const char* value);
} // namespace detail

} // namespace ovrin
