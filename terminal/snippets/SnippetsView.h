#pragma once

#include "app/ChordCapture.h"
#include "connections/Snippet.h"
#include "lumo/LumoHost.h"
#include "terminal/snippets/SnippetEditorText.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lumo {
class Box;
class TextField;
} // namespace lumo

namespace ovrin {

class CommandRegistry;
class ConnectionDb;

// The snippet library: lists, creates, edits, reorders and deletes snippets, gives them hotkeys and runs them,
// in the focused session or, opened for chosen connections, on those connections or as a comparison of them.
// Hotkeys are the key bindings of the snippets' commands, written to keybindings.json on every change.
// A hosted view; UI thread only.
class SnippetsView final : public lumo::LumoHost, public ChordCapture {
public:
    enum class RunMode : int { FocusedSession = 0, OnConnections = 1 };

    static constexpr const char* kNoFocusedSession = "No connected session focused — open one first.";

    SnippetsView(ConnectionDb& db, CommandRegistry& registry, std::string keybindingsPath);
    ~SnippetsView() override;

    // Set by the program after construction; each may stay empty.
    std::function<bool(const Snippet&)> runInFocusedSession;
    std::function<void(const Snippet&, const std::vector<int>& profileIds)> runOnConnections;
    std::function<void(const Snippet&, const std::vector<int>& profileIds)> compareOnConnections;

    // Shows the list for runs in the focused session.
    void open();
    // Shows the list for runs on these connections; `label` names them.
    void openRunPicker(std::vector<int> profileIds, std::string label);
    void reload();
    // One "snippet.run.<id>" command per stored snippet, running it in the focused session.
    void syncCommands();

    // The list's actions.
    void run(const Snippet& snippet);
    void compare(const Snippet& snippet);
    void askToDelete(int id);
    void cancelDelete();
    void confirmDelete();
    void moveRow(int from, int to);

    // The editor.
    void openEditor(const Snippet& snippet);
    void leaveEditor();
    // Stores the edited snippet and its hotkey and returns to the list; false (the editor stays, with the reason
    // in statusMessage) when the fields are refused or the store fails.
    bool saveEditor();
    void setTableMode(TableMode mode);
    void setHasHeader(bool hasHeader);
    void startHotkeyCapture();
    void clearHotkey();
    void checkKeybindingConflict(int mods, int key);
    void cancelHotkeyCapture();

    bool capturing() const override { return capturingHotkey_; }
    void cancelCapture() override { cancelHotkeyCapture(); }
    void captureChord(int32_t modifiers, int32_t key) override { checkKeybindingConflict(modifiers, key); }

    std::unique_ptr<lumo::Widget> buildScene() override;
    void update() override;
    // Closing the view ends a hotkey capture: left running, it would take every key press of the window.
    void onHide() override;

    const std::vector<Snippet>& snippets() const { return snippets_; }
    RunMode runMode() const { return runMode_; }
    bool editing() const { return editing_; }
    const Snippet& editedSnippet() const { return edited_; }
    // The editor's fields; the scene writes every edit here.
    SnippetEditorText& editorText() { return text_; }
    int hotkeyMods() const { return hotkeyMods_; }
    int hotkeyKey() const { return hotkeyKey_; }
    const std::string& statusMessage() const { return statusMessage_; }
    int pendingDeleteId() const { return pendingDeleteId_; }

private:
    void showList(RunMode mode, std::vector<int> profileIds, std::string label);
    void close();
    void setStatus(std::string message);
    std::unique_ptr<lumo::Widget> buildList();
    void buildRow(lumo::Widget& list, const Snippet& snippet);
    std::unique_ptr<lumo::Widget> buildEditor();
    void buildHotkeyLine(lumo::Box& form);
    void buildTableFields(lumo::Box& form);
    void storeEdited();
    void saveBindings();

    ConnectionDb& db_;
    CommandRegistry& registry_;
    std::string keybindingsPath_;
    std::vector<Snippet> snippets_;
    RunMode runMode_ = RunMode::FocusedSession;
    std::vector<int> targetProfileIds_;
    std::string targetLabel_;
    bool editing_ = false;
    Snippet edited_;
    SnippetEditorText text_;
    bool capturingHotkey_ = false;
    int hotkeyMods_ = 0;
    int hotkeyKey_ = 0;
    std::string statusMessage_;
    int pendingDeleteId_ = 0;
    // The editor's first field, focused once its scene is shown; not owned, cleared with every scene.
    lumo::TextField* nameField_ = nullptr;
    bool focusName_ = false;
};

} // namespace ovrin
