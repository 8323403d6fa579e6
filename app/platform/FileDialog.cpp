/*
 * Shows blocking GTK file dialogs, or answers from environment variables in UI-test mode. A picker
 * looks at OVRIN_UITEST first, so a test run touches no GTK; otherwise it takes the function table
 * from gtkReady(), which loads and starts GTK once and remembers a failure, builds a native
 * chooser, sets its folder, name or filters and hands it to a run helper. The helper owns the
 * dialog from then on: it waits for the answer, copies the paths out, releases the dialog and
 * drains the events. Cancel and missing GTK look the same to the caller: an empty result.
 */
#include "app/platform/FileDialog.h"

// Only GTK's types and constants are used at build time: its functions are looked up when the first dialog opens.
#define G_DISABLE_CAST_CHECKS
#include <gtk/gtk.h>

#include <dlfcn.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <type_traits>

namespace ovrin {

namespace {

// The GTK functions the dialogs use. GTK and its many libraries are loaded when the first dialog opens rather
// than with the program: loading them cost every start tens of milliseconds before the window could show.
struct Gtk {
    decltype(&gtk_disable_setlocale) disableSetlocale = nullptr;
    decltype(&gtk_init_check) initCheck = nullptr;
    decltype(&gtk_events_pending) eventsPending = nullptr;
    decltype(&gtk_main_iteration_do) mainIterationDo = nullptr;
    decltype(&gtk_file_filter_new) filterNew = nullptr;
    decltype(&gtk_file_filter_set_name) filterSetName = nullptr;
    decltype(&gtk_file_filter_add_pattern) filterAddPattern = nullptr;
    decltype(&gtk_file_chooser_add_filter) chooserAddFilter = nullptr;
    decltype(&gtk_file_chooser_native_new) nativeNew = nullptr;
    decltype(&gtk_file_chooser_set_current_folder) chooserSetCurrentFolder = nullptr;
    decltype(&gtk_file_chooser_get_filename) chooserGetFilename = nullptr;
    decltype(&gtk_file_chooser_set_current_name) chooserSetCurrentName = nullptr;
    decltype(&gtk_file_chooser_set_filename) chooserSetFilename = nullptr;
    decltype(&gtk_file_chooser_set_do_overwrite_confirmation) chooserSetOverwriteConfirmation = nullptr;
    decltype(&gtk_file_chooser_set_select_multiple) chooserSetSelectMultiple = nullptr;
    decltype(&gtk_file_chooser_get_filenames) chooserGetFilenames = nullptr;
    decltype(&gtk_native_dialog_run) nativeDialogRun = nullptr;
    decltype(&g_slist_free) slistFree = nullptr;
    decltype(&g_free) free = nullptr;
    decltype(&g_object_unref) objectUnref = nullptr;
};

// The table is returned only when complete, so the dialog code calls its members without null
// checks.
std::optional<Gtk> loadGtk() {
    // Never closed: GTK cannot be unloaded once started.
    void* lib = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        spdlog::warn("FileDialog: GTK could not be loaded ({}); file dialogs are unavailable", dlerror());
        return std::nullopt;
    }
    Gtk g;
    bool found = true;
    // The cast takes the field's own type, so the compiler cannot notice a name paired with the
    // wrong field. The search goes on after a miss, so that one run logs every missing function.
    const auto look = [&](auto& fn, const char* name) {
        // dlsym on GTK's handle also finds the GLib functions of the libraries GTK depends on.
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
        if (!fn) spdlog::warn("FileDialog: GTK has no {}", name);
        found = found && fn;
    };
    look(g.disableSetlocale, "gtk_disable_setlocale");
    look(g.initCheck, "gtk_init_check");
    look(g.eventsPending, "gtk_events_pending");
    look(g.mainIterationDo, "gtk_main_iteration_do");
    look(g.filterNew, "gtk_file_filter_new");
    look(g.filterSetName, "gtk_file_filter_set_name");
    look(g.filterAddPattern, "gtk_file_filter_add_pattern");
    look(g.chooserAddFilter, "gtk_file_chooser_add_filter");
    look(g.nativeNew, "gtk_file_chooser_native_new");
    look(g.chooserSetCurrentFolder, "gtk_file_chooser_set_current_folder");
    look(g.chooserGetFilename, "gtk_file_chooser_get_filename");
    look(g.chooserSetCurrentName, "gtk_file_chooser_set_current_name");
    look(g.chooserSetFilename, "gtk_file_chooser_set_filename");
    look(g.chooserSetOverwriteConfirmation, "gtk_file_chooser_set_do_overwrite_confirmation");
    look(g.chooserSetSelectMultiple, "gtk_file_chooser_set_select_multiple");
    look(g.chooserGetFilenames, "gtk_file_chooser_get_filenames");
    look(g.nativeDialogRun, "gtk_native_dialog_run");
    look(g.slistFree, "g_slist_free");
    look(g.free, "g_free");
    look(g.objectUnref, "g_object_unref");
    if (!found) return std::nullopt;
    return g;
}

// GTK is started on first use, on the UI thread. It must not switch the process locale: number parsing all over
// the program relies on the C locale.
const Gtk* gtkReady() {
    // A static local is initialised once, so a failure is kept as well: later calls get the same
    // null without another load or warning.
    static const std::optional<Gtk> gtk = []() -> std::optional<Gtk> {
        std::optional<Gtk> g = loadGtk();
        if (!g) return std::nullopt;
        // Has to come before gtk_init_check, which would otherwise set the process locale from the
        // environment.
        g->disableSetlocale();
        // Unlike gtk_init, this returns false instead of ending the process when no display can be
        // opened.
        if (!g->initCheck(nullptr, nullptr)) {
            spdlog::warn("FileDialog: GTK could not be initialised; file dialogs are unavailable");
            return std::nullopt;
        }
        return g;
    }();
    // Points into the static, so it stays valid after the call and callers do not free it.
    return gtk ? &*gtk : nullptr;
}

// A pattern that matches exactly this name: the pattern's special characters are put in brackets.
std::string literalPattern(const std::string& name) {
    std::string out;
    for (char c : name) {
        // "key[1]*" becomes "key[[]1][*]". A "]" can stay as it is, since it is special only after
        // an opening "[".
        if (c == '*' || c == '?' || c == '[') {
            out += '[';
            out += c;
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

void addFilters(const Gtk& gtk, GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const auto& f : filters) {
        GtkFileFilter* filter = gtk.filterNew();
        gtk.filterSetName(filter, f.name.c_str());
        std::stringstream list(f.extensions);
        std::string ext;
        // "pdf,,txt" adds "*.pdf" and "*.txt", and a lone "*" adds "*". Spaces are not trimmed:
        // "pdf, txt" would give "*. txt" as the second pattern.
        while (std::getline(list, ext, ',')) {
            if (ext.empty()) continue;
            // The joined string is a temporary that lives to the end of this statement, long
            // enough for the call; keeping the pointer in a variable would leave it dangling.
            gtk.filterAddPattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
        }
        for (const std::string& name : f.fileNames) gtk.filterAddPattern(filter, literalPattern(name).c_str());
        gtk.chooserAddFilter(chooser, filter);  // the chooser takes the reference
    }
}

void drainGtkEvents(const Gtk& gtk) {
    while (gtk.eventsPending()) gtk.mainIterationDo(FALSE);
}

// Runs the dialog to its answer, takes the chosen path and lets the dialog go, with GTK's own events drained so
// no half-closed window stays on screen.
std::optional<std::string> runChooser(const Gtk& gtk, GtkFileChooserNative* dialog) {
    std::optional<std::string> result;
    if (gtk.nativeDialogRun(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        // GTK hands over a newly allocated string, or null when the choice has no local path. It
        // is copied into `result` before g_free releases it.
        if (char* path = gtk.chooserGetFilename(GTK_FILE_CHOOSER(dialog))) {
            result = path;
            gtk.free(path);
        }
    }
    // Comes after the path was read, because the chooser is needed for that. It is reached on
    // cancel too, so the caller must not use the dialog again.
    gtk.objectUnref(dialog);
    drainGtkEvents(gtk);
    return result;
}

// The same for a dialog that allows several files: every chosen path, in the dialog's order.
std::vector<std::string> runMultiChooser(const Gtk& gtk, GtkFileChooserNative* dialog) {
    std::vector<std::string> result;
    if (gtk.nativeDialogRun(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        GSList* list = gtk.chooserGetFilenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* it = list; it; it = it->next) {
            auto* path = static_cast<char*>(it->data);
            if (path) result.emplace_back(path);
            // Each string belongs to this code once the list is handed over; g_free accepts the
            // null that the line above skips.
            gtk.free(path);
        }
        // Frees only the list's cells, which is why the strings are freed one by one in the loop.
        gtk.slistFree(list);
    }
    gtk.objectUnref(dialog);
    drainGtkEvents(gtk);
    return result;
}

} // namespace

namespace detail {

// "/a;;/b" gives "/a" and "/b"; null or ";" gives an empty list. There is no escape, so a path
// that contains ";" is split.
std::vector<std::string> pickedFiles(const char* value) {
    std::vector<std::string> out;
    if (!value) return out;
    std::stringstream list(value);
    std::string part;
    while (std::getline(list, part, ';'))
        if (!part.empty()) out.push_back(part);
    return out;
}

// ";/b;/c" gives "/b"; a value with no non-empty entry, such as ";", counts as a cancel just like
// null.
std::optional<std::string> firstPickedFile(const char* value) {
    if (!value) return std::nullopt;
    std::stringstream list(value);
    std::string part;
    while (std::getline(list, part, ';')) {
        if (!part.empty()) return part;
    }
    return std::nullopt;
}

} // namespace detail

bool fileDialogsAvailable() { return gtkReady() != nullptr; }

std::optional<std::string> pickOpenFile(const std::vector<FileFilter>& filters, const std::string& defaultFolder,
                                        const std::string& preselected) {
    // Only the variable's presence counts, so an empty value turns the test mode on as well.
    if (std::getenv("OVRIN_UITEST")) {
        std::optional<std::string> answer = detail::firstPickedFile(std::getenv("OVRIN_UITEST_PICK_FILES"));
        if (answer && *answer == kUiTestPreselected) {
            // Accepting a dialog that shows nothing selected yields no file, so this is answered
            // as a cancel.
            if (preselected.empty()) return std::nullopt;
            return preselected;
        }
        return answer;
    }
    const Gtk* gtk = gtkReady();
    if (!gtk) return std::nullopt;
    GtkFileChooserNative* dialog =
        gtk->nativeNew("Open", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    addFilters(*gtk, chooser, filters);
    if (!defaultFolder.empty()) gtk->chooserSetCurrentFolder(chooser, defaultFolder.c_str());
    // Set after the folder on purpose: gtk_file_chooser_set_filename also switches to the file's
    // own folder, so a preselected file wins over `defaultFolder`.
    if (!preselected.empty()) gtk->chooserSetFilename(chooser, preselected.c_str());
    return runChooser(*gtk, dialog);
}

std::vector<std::string> pickFiles(const std::string& defaultFolder) {
    if (std::getenv("OVRIN_UITEST")) return detail::pickedFiles(std::getenv("OVRIN_UITEST_PICK_FILES"));
    const Gtk* gtk = gtkReady();
    if (!gtk) return {};
    GtkFileChooserNative* dialog =
        gtk->nativeNew("Open", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    // The answer has to be read with the list function, as runMultiChooser does; the single-name
    // one would return just one of the files.
    gtk->chooserSetSelectMultiple(chooser, TRUE);
    if (!defaultFolder.empty()) gtk->chooserSetCurrentFolder(chooser, defaultFolder.c_str());
    return runMultiChooser(*gtk, dialog);
}

std::optional<std::string> pickSaveFile(const std::string& defaultName, const std::string& defaultFolder) {
    // kUiTestPreselected has no special meaning here or in pickFolder: it would come back as a
    // plain path.
    if (std::getenv("OVRIN_UITEST")) return detail::firstPickedFile(std::getenv("OVRIN_UITEST_PICK_SAVE"));
    const Gtk* gtk = gtkReady();
    if (!gtk) return std::nullopt;
    GtkFileChooserNative* dialog =
        gtk->nativeNew("Save", nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    // GTK 3 leaves this off by default; without it an existing file would be returned without a
    // question.
    gtk->chooserSetOverwriteConfirmation(chooser, TRUE);
    if (!defaultFolder.empty()) gtk->chooserSetCurrentFolder(chooser, defaultFolder.c_str());
    // Only fills in the name field, so the file need not exist, unlike the one given to
    // chooserSetFilename in pickOpenFile.
    if (!defaultName.empty()) gtk->chooserSetCurrentName(chooser, defaultName.c_str());
    return runChooser(*gtk, dialog);
}

std::optional<std::string> pickFolder(const std::string& defaultFolder) {
    if (std::getenv("OVRIN_UITEST")) return detail::firstPickedFile(std::getenv("OVRIN_UITEST_PICK_FOLDER"));
    const Gtk* gtk = gtkReady();
    if (!gtk) return std::nullopt;
    // With this action the chooser's "filename" is the selected folder, so runChooser serves here
    // unchanged.
    GtkFileChooserNative* dialog =
        gtk->nativeNew("Choose Folder", nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    if (!defaultFolder.empty()) gtk->chooserSetCurrentFolder(chooser, defaultFolder.c_str());
    return runChooser(*gtk, dialog);
}

} // namespace ovrin
