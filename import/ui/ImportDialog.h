#pragma once

#include "connections/ConnectionGroup.h"
#include "lumo/LumoHost.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumo {
class Button;
class Label;
class Widget;
} // namespace lumo

namespace ovrin {

// One row of the review table: what an importer found, and whether the user keeps it.
struct ImportRow {
    // Column texts in column order; a row may have fewer cells than there are columns.
    std::vector<std::string> cells;
    // "Ready", "Warning", "Duplicate" and "Converted" have their own colours; other words are drawn dim.
    std::string status;
    // The row's tooltip; empty for none.
    std::string detail;
    // The entry matches something already saved: tinted, and "Deselect Duplicates" is offered.
    bool duplicate = false;
    // Importers set the first value; afterwards only the user changes it.
    bool selected = false;
    // When not empty, a small button with this label stands in place of the status word.
    std::string actionLabel;
    std::function<void()> onAction;
};

// The review dialog every importer fills and shows: the table of entries with their selection, file-level
// warnings, the target group and an optional note. It writes nothing itself: the import button hands one flag
// per row and the chosen group to `onCommit`. When the hook throws, the dialog stays open and shows the
// exception's sentence instead of closing, so a failed write never ends the program.
// UI thread only.
class ImportDialog : public lumo::LumoHost {
public:
    explicit ImportDialog(const std::string& id);
    ~ImportDialog() override;

    std::string heading;
    std::vector<std::string> columns;
    // Widths in logical pixels; a column without one is 100 px wide.
    std::vector<float> columnWidths;
    std::vector<ImportRow> rows;
    std::vector<std::string> warnings;
    std::vector<ConnectionGroup> groups;
    // 0 is "None"; k >= 1 is groups[k - 1].
    int32_t selectedGroup = 0;
    std::string note;
    std::function<void(const std::vector<bool>& flags, std::optional<int32_t> group)> onCommit;
    // The import button of the scene built last; null before the first build and when the scene has no table.
    lumo::Button* importButton = nullptr;
    // The sentence of the last commit that failed; shown under the table until the next show or commit.
    std::string commitError;

    // While the importer reads its files on a worker thread the dialog shows `readingText`, the line `progress`
    // gives (asked again every few frames) and Cancel, which runs `onCancelReading` and closes the dialog.
    bool reading = false;
    std::string readingText;
    std::function<std::string()> progress;
    std::function<void()> onCancelReading;
    // Runs at the start of every poll, shown or not: the importer takes its worker's result here.
    std::function<void()> onPoll;

    void setTable(std::string newHeading, std::vector<std::string> newColumns, std::vector<float> newWidths);
    // The row widgets of a built scene point into the old rows: call show before the next frame.
    void setRows(std::vector<ImportRow> newRows);
    void setWarnings(std::vector<std::string> newWarnings);
    // Also resets the picker to "None".
    void setGroups(std::vector<ConnectionGroup> newGroups);
    void setNote(std::string newNote);
    // Marks the scene for rebuilding and asks the shell to show the dialog.
    void show();
    // Shows the reading state under `newHeading` until the importer fills the table and calls show.
    void showReading(std::string newHeading, std::string text);

    std::unique_ptr<lumo::Widget> buildScene() override;
    void update() override;
    void poll() override;

    // What the import button does; public so that keyboard paths and tests reach the same code.
    void runImport();
    int selectedCount() const;
    // No value for "None" or a picker index beyond the list; otherwise that group's id.
    std::optional<int32_t> targetGroup() const;

private:
    std::unique_ptr<lumo::Widget> buildReadingScene();
    // The progress line of the reading scene built last; null otherwise.
    lumo::Label* progressLabel_ = nullptr;
};

} // namespace ovrin
