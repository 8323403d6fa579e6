#include "app/platform/FileDialog.h"

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <sstream>

namespace ovrin {

namespace {

// GTK is started on first use, on the UI thread. It must not switch the process locale: number parsing all over
// the program relies on the C locale.
bool gtkReady() {
    static const bool ready = [] {
        gtk_disable_setlocale();
        const bool ok = gtk_init_check(nullptr, nullptr);
        if (!ok) spdlog::warn("FileDialog: GTK could not be initialised; file dialogs are unavailable");
        return ok;
    }();
    return ready;
}

void addFilters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const auto& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        std::stringstream list(f.extensions);
        std::string ext;
        while (std::getline(list, ext, ',')) {
            if (ext.empty()) continue;
            gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the reference
    }
}

void drainGtkEvents() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

} // namespace

namespace detail {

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

std::optional<std::string> pickOpenFile(const std::vector<FileFilter>& filters, const std::string& defaultFolder) {
    if (std::getenv("OVRIN_UITEST")) return detail::firstPickedFile(std::getenv("OVRIN_UITEST_PICK_FILES"));
    if (!gtkReady()) return std::nullopt;
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new("Open", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    addFilters(chooser, filters);
    if (!defaultFolder.empty()) gtk_file_chooser_set_current_folder(chooser, defaultFolder.c_str());
    std::optional<std::string> result;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (char* path = gtk_file_chooser_get_filename(chooser)) {
            result = path;
            g_free(path);
        }
    }
    g_object_unref(dialog);
    drainGtkEvents();
    return result;
}

} // namespace ovrin
