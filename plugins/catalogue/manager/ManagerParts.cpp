/*
 * Supplies the building blocks of the manager's dialogs, some text helpers, and the path checks
 * and notes around uninstalling a package. A dialog is put together in order: makeDialog hands out
 * the column, addErrorLine puts a hidden line into it, and addConfirmButtons ties that line and
 * the modal to the confirming click. For a shipped package the note is written before the deletion
 * and taken back if the deletion fails. Failures come back as a false result, an error text or a
 * log entry, depending on the function.
 */
#include "plugins/catalogue/manager/ManagerParts.h"

#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Modal.h"
#include "lumo/controls/Paragraph.h"
#include "plugins/catalogue/manager/ManagerWidgets.h"
#include "plugins/runtime/RemovedBundled.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

namespace ovrin::manager {

namespace fs = std::filesystem;

lumo::Label* addColouredLabel(lumo::Widget& parent, std::string text, float scale, lumo::Color color) {
    lumo::Label* label = lumo::addLabel(parent, std::move(text), scale);
    label->hasColorOverride = true;
    label->colorOverride = color;
    return label;
}

lumo::Paragraph* addColouredParagraph(lumo::Widget& parent, std::string text, float scale, lumo::Color color) {
    lumo::Paragraph* paragraph = lumo::addParagraph(parent, std::move(text), scale);
    paragraph->hasColorOverride = true;
    paragraph->colorOverride = color;
    return paragraph;
}

std::unique_ptr<lumo::Modal> makeDialog(float width, float gap, lumo::Box*& content) {
    auto modal = lumo::makeModal();
    modal->scrim = true;
    modal->closeOnOutsideClick = true;
    modal->closeOnEscape = true;
    auto column = lumo::makeBox();
    column->setPadding(20);
    column->gap = gap;
    column->width = width;
    // The pointer is taken before the column moves into the modal. The modal owns the column from
    // then on, so `content` must not be used after the modal is gone.
    content = column.get();
    modal->setContent(std::move(column));
    return modal;
}

lumo::Box* addButtonRow(lumo::Widget& parent) {
    lumo::Box* row = lumo::addRow(parent, 8);
    // An empty widget with flex takes up the spare width and pushes the later buttons to the
    // right.
    lumo::addWidget(*row)->flex = 1;
    return row;
}

lumo::Paragraph* addErrorLine(lumo::Widget& parent) {
    lumo::Paragraph* line = addColouredParagraph(parent, "", 1.1f, kRed);
    line->visible = false;
    return line;
}

// The click handlers hold plain pointers to the modal and the error line, so both must live as
// long as the buttons. That holds when `column` is the modal's own content and the line sits in
// it.
lumo::Button* addConfirmButtons(lumo::Box& column, lumo::Modal* modal, lumo::Paragraph* errorLine,
                                const std::string& label, std::function<bool(std::string& error)> work) {
    lumo::Box* row = addButtonRow(column);
    lumo::addButton(*row, "Cancel", [modal] { modal->close(); });
    // The flag is shared because the handler is a non-mutable lambda, which could not change a
    // bool captured by value; copies of the handler also see the same flag.
    auto done = std::make_shared<bool>(false);
    return lumo::addButton(*row, label, [modal, errorLine, done, work = std::move(work)] {
        if (*done) return;
        std::string error;
        bool succeeded = false;
        try {
            // An empty `work` counts as a failure and ends in the general sentence below.
            succeeded = work && work(error);
        } catch (const std::exception& e) {
            // The action's own failure sentence is the best the user can get; the program goes on.
            spdlog::error("Plugin manager: confirmed action failed: {}", e.what());
            // This replaces any text `work` had already written before it threw.
            error = e.what();
        }
        if (succeeded) {
            *done = true;
            modal->close();
            return;
        }
        // `done` is still false here, so the user can click again; each try starts with an empty
        // error text.
        errorLine->label = error.empty() ? "The action failed." : error;
        errorLine->visible = true;
    });
}

void closeLayer(lumo::Overlay& layer) {
    if (layer.state != lumo::Overlay::Closing && layer.state != lumo::Overlay::Closed) layer.close();
}

std::string lowerAscii(std::string text) {
    // Taking unsigned char keeps bytes from 0x80 up out of the negative range; they pass through
    // unchanged, so UTF-8 text stays intact.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return text;
}

std::string categoryHeading(std::string category) {
    bool wordStart = true;
    for (char& c : category) {
        if (wordStart && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // Only these four characters start a new word: "ssh-tools" becomes "Ssh-Tools", but
        // "log2file" becomes "Log2file".
        wordStart = c == ' ' || c == '-' || c == '_' || c == '/';
    }
    return category;
}

std::string cutToBytes(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text;
    // text[limit] exists, as the text is longer than the limit. While the first byte left out is a
    // continuation byte, the cut moves back: "aé" (61 C3 A9) with limit 2 steps from A9 to C3 and
    // leaves "a".
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

void removeFileQuietly(const std::string& path) {
    std::error_code ec;
    if (!path.empty()) fs::remove(path, ec);
}

bool isFolderDirectlyInside(const std::string& folder, const std::string& root) {
    if (folder.empty() || root.empty()) return false;
    fs::path normal = fs::path(folder).lexically_normal();
    // A trailing separator leaves the filename empty: "/p/foo/" becomes "/p/foo", whose name is
    // "foo".
    if (!normal.has_filename()) normal = normal.parent_path();
    const fs::path name = normal.filename();
    if (name.empty() || name == "." || name == "..") return false;
    // Two codes are needed, since a successful second call would clear the error of the first.
    std::error_code parentError, rootError;
    // Only the parent is resolved, not the last component, so a link placed in `root` is judged by
    // where it stands and not by its target.
    const fs::path parent = fs::weakly_canonical(normal.parent_path(), parentError);
    const fs::path base = fs::weakly_canonical(fs::path(root), rootError);
    return !parentError && !rootError && parent == base;
}

namespace {

// The package folder without a trailing separator, so that its last component is its name.
fs::path packageFolder(const std::string& folder) {
    fs::path path = fs::path(folder).lexically_normal();
    return path.has_filename() ? path : path.parent_path();
}

} // namespace

bool noteShippedUninstall(const std::string& folder, const std::string& shippedFolder, std::string& error) {
    const fs::path path = packageFolder(folder);
    // The package folder's parent serves as the user folder and its last component as the package
    // name.
    if (rememberRemovedBundled(path.parent_path().string(), shippedFolder, path.filename().string(), error))
        return true;
    error += " Nothing was deleted, since the shipped copy would be put back.";
    return false;
}

void undoShippedUninstall(const std::string& folder) {
    const fs::path path = packageFolder(folder);
    std::error_code ec;
    // symlink_status does not follow a link, so a link whose target is missing still counts as
    // present. If the folder is gone, the note stays.
    if (!fs::exists(fs::symlink_status(path, ec))) return;
    std::string error;
    if (!forgetRemovedBundled(path.parent_path().string(), path.filename().string(), error))
        spdlog::warn("{}", error);
}

} // namespace ovrin::manager
