#pragma once

#include "connections/SwarmAlertCommandDef.h"
#include "lumo/LumoHost.h"
#include "swarm/ui/SwarmOutputEditorParts.h"
#include "swarm/engine/FormIssue.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumo {
class Box;
class ScrollView;
class Widget;
} // namespace lumo

namespace ovrin {

// The local programs the swarm alert engine runs on this machine when an alert fires: a list to switch them on and
// off and delete them, and a form to add or edit one as a program and its arguments (never a shell line). The view
// edits an in-memory copy of the whole list and hands all of it to `onSave` after every committed change; it runs
// nothing and touches no database. A hosted view; UI thread only.
class SwarmAlertCommandEditor final : public lumo::LumoHost {
public:
    using SaveCallback = std::function<void(std::vector<SwarmAlertCommandDef>&)>;

    SwarmAlertCommandEditor();
    ~SwarmAlertCommandEditor() override;
    SwarmAlertCommandEditor(const SwarmAlertCommandEditor&) = delete;
    SwarmAlertCommandEditor& operator=(const SwarmAlertCommandEditor&) = delete;

    void setOnSave(SaveCallback callback) { onSave = std::move(callback); }

    // Shows the list of the given commands, with no form and no findings.
    void open(std::vector<SwarmAlertCommandDef> list);

    std::unique_ptr<lumo::Widget> buildScene() override;
    void update() override;

    // A new, switched-off command in the form.
    void resetForm();
    // The command at that index in the form; an index out of range is ignored.
    void editCommand(size_t index);
    // Validates the form; without a blocking finding it replaces the edited command (or is appended) and the list
    // goes to `onSave`.
    void saveForm();
    // The program followed by the argument rows; nothing at all while the program is empty.
    std::vector<std::string> composeArgv() const;
    // The argument list as one line: elements joined by a space, one holding a space in double quotes; "nothing to
    // run" when there is none.
    static std::string commandLinePreview(const std::string& argvJson);

    std::vector<SwarmAlertCommandDef> commands;
    bool commandsAllowed = false;
    bool formOpen = false;
    int64_t selectedIndex = -1;
    SwarmAlertCommandDef form;
    std::string programText;
    std::vector<std::string> argumentRows;
    std::string newArgumentText;
    std::vector<swarm::FormIssue> issues;
    bool showErrors = false;
    EditorScrollPlace scrollPlace;
    SaveCallback onSave;

private:
    std::unique_ptr<lumo::Widget> buildList();
    std::unique_ptr<lumo::Widget> buildForm();
    void buildArgvFields(lumo::Box& form);
    void addListEntry(lumo::Box& list, size_t index);
    void addButtons(lumo::Box& row);
    void addErrorLine(lumo::Box& form, const std::string& field);
    void setEnabledInList(size_t index, bool enabled);
    void deleteCommand(size_t index);
    void setFormEnabled(bool enabled);
    void addArgument();
    void removeArgument(size_t index);
    void cancelForm();
    void commit();
};

} // namespace ovrin
