#pragma once

#include "lumo/Color.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace lumo {
class Box;
class Button;
class Label;
class Modal;
class Overlay;
class Paragraph;
class Widget;
} // namespace lumo

// What the manager's pages and dialogs are made of, shared by its parts.
namespace ovrin::manager {

lumo::Label* addColouredLabel(lumo::Widget& parent, std::string text, float scale, lumo::Color color);
lumo::Paragraph* addColouredParagraph(lumo::Widget& parent, std::string text, float scale, lumo::Color color);

// A modal with a scrim, closed by an outside click or Escape, around a column with padding 20 and the given gap and
// width; `content` is set to the column.
std::unique_ptr<lumo::Modal> makeDialog(float width, float gap, lumo::Box*& content);
// A row with gap 8 that starts with a spacer, so the buttons added to it sit at its right edge.
lumo::Box* addButtonRow(lumo::Widget& parent);
// The hidden red line where a dialog shows why its action failed.
lumo::Paragraph* addErrorLine(lumo::Widget& parent);
// "Cancel" and the confirming button after a spacer. The confirming button runs `work` with an empty error text:
// true closes the dialog and later clicks do nothing; false (or an exception) shows the error in `errorLine` and
// keeps the dialog open. Returns the confirming button.
lumo::Button* addConfirmButtons(lumo::Box& column, lumo::Modal* modal, lumo::Paragraph* errorLine,
                                const std::string& label, std::function<bool(std::string& error)> work);
// Closes the layer unless it is closing or closed already.
void closeLayer(lumo::Overlay& layer);

// Only ASCII letters are folded.
std::string lowerAscii(std::string text);
// A category as a heading shows it: the first letter of each word in capitals ("logs" → "Logs", "ssh tools" →
// "Ssh Tools"), the rest as written, so "custom" and "Custom" are one heading. ASCII letters only.
std::string categoryHeading(std::string category);
// The text cut to at most `limit` bytes, never inside a UTF-8 sequence.
std::string cutToBytes(const std::string& text, size_t limit);
// Deletes a file if there is one; errors are ignored.
void removeFileQuietly(const std::string& path);
// Whether `folder` names a folder directly inside `root` (not `root` itself, nothing with "." or ".." as its name),
// comparing the paths after resolving links in `root` and in the folder's parent.
bool isFolderDirectlyInside(const std::string& folder, const std::string& root);
// Before an uninstall deletes the package folder `folder`: when `shippedFolder` ships a package of that folder
// name, the name is noted in the user folder's list of uninstalled shipped packages (RemovedBundled.h), so the
// copy-if-missing step leaves it out. False with a sentence in `error` when the note could not be written; the
// folder must then stay.
bool noteShippedUninstall(const std::string& folder, const std::string& shippedFolder, std::string& error);
// After the deletion failed: the note goes again while the folder is still there.
void undoShippedUninstall(const std::string& folder);

} // namespace ovrin::manager
