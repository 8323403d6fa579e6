#include "import/ui/ImportDialog.h"

#include "lumo/Widget.h"

namespace ovrin {

ImportDialog::ImportDialog(const std::string& id) : lumo::LumoHost(id, id, 0) {
    modalWidth = 760;
    modalHeight = 520;
}

ImportDialog::~ImportDialog() = default;

void ImportDialog::setTable(std::string newHeading, std::vector<std::string> newColumns, std::vector<float> newWidths) {
    heading = std::move(newHeading);
    columns = std::move(newColumns);
    columnWidths = std::move(newWidths);
}

void ImportDialog::setRows(std::vector<ImportRow> newRows) { rows = std::move(newRows); }
void ImportDialog::setWarnings(std::vector<std::string> newWarnings) { warnings = std::move(newWarnings); }

void ImportDialog::setGroups(std::vector<ConnectionGroup> newGroups) {
    groups = std::move(newGroups);
    selectedGroup = 0;
}

void ImportDialog::setNote(std::string newNote) { note = std::move(newNote); }

void ImportDialog::show() {
    dirty = true;
    open = true;
}

std::unique_ptr<lumo::Widget> ImportDialog::buildScene() { return std::make_unique<lumo::Widget>(); }
void ImportDialog::update() {}
void ImportDialog::runImport() {}
int ImportDialog::selectedCount() const { return 0; }
std::optional<int32_t> ImportDialog::targetGroup() const { return std::nullopt; }

} // namespace ovrin
