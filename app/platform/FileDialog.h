#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ovrin {

// One entry of a file dialog's type list: a name and comma-separated extensions without dots ("*" for all), and
// exact file names it shows as well (files told apart by their content, such as SSH keys without an extension).
struct FileFilter {
    std::string name;
    std::string extensions;
    std::vector<std::string> fileNames = {};
};

// The UI-test answer that stands for the user accepting what the dialog showed selected.
inline constexpr const char* kUiTestPreselected = "<preselected>";

// Loads and starts GTK when that has not happened yet; false when file dialogs cannot be shown.
bool fileDialogsAvailable();

// The system's open-file dialog; blocks the calling (UI) thread until the user answers. `preselected`, when not
// empty, is the file the dialog shows selected. The chosen path, or empty on cancel or when no dialog can be
// shown. Under UI-test mode (OVRIN_UITEST present) no dialog opens: the first non-empty ";"-separated entry of
// OVRIN_UITEST_PICK_FILES answers (kUiTestPreselected answers with `preselected`), an unset variable cancels.
std::optional<std::string> pickOpenFile(const std::vector<FileFilter>& filters, const std::string& defaultFolder,
                                        const std::string& preselected = {});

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
