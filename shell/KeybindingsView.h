#pragma once

#include "app/ChordCapture.h"
#include "lumo/LumoHost.h"

#include <cstdint>
#include <set>
#include <string>

namespace lumo {
class Box;
class TextField;
} // namespace lumo

namespace ovrin {

class CommandRegistry;

// The page of every command's key chord, grouped by category. A chord button starts a capture: the main loop then
// hands the next chord here, which binds it, or asks whether to swap when another command holds it. Every change
// is an override in the registry and is written to keybindings.json at once. UI thread only.
class KeybindingsView final : public lumo::LumoHost, public ChordCapture {
public:
    static constexpr size_t kFilterBytes = 127;

    KeybindingsView(CommandRegistry& registry, std::string keybindingsPath);
    ~KeybindingsView() override;

    // Ends any capture and swap question, then shows the page; the filter and the collapsed groups stay.
    void open();

    std::unique_ptr<lumo::Widget> buildScene() override;
    void update() override;
    // Closing the page (Close, Escape, a click outside) ends its capture and its swap question: a capture left
    // running would keep taking every key press of the window.
    void onHide() override;

    bool isCapturing() const { return capturing_; }
    bool capturing() const override { return capturing_; }
    void captureChord(int32_t modifiers, int32_t key) override;
    void cancelCapture() override;

    // The swap question's answers.
    void swapBindings();
    void cancelSwap();
    void resetAll();

    const std::string& filter() const { return filter_; }
    const std::string& capturingId() const { return capturingId_; }
    const std::string& conflictId() const { return conflictId_; }

private:
    void setFilter(const std::string& text);
    void populateList();
    void buildCommandRow(lumo::Box& list, const std::string& id, const std::string& title);
    void startCapture(const std::string& id);
    void save();
    std::string swapQuestion() const;

    CommandRegistry& registry_;
    std::string keybindingsPath_;
    std::string filter_;
    std::string capturingId_;
    bool capturing_ = false;
    std::string conflictId_;
    int32_t pendingModifiers_ = 0;
    int32_t pendingKey_ = 0;
    lumo::TextField* filterField_ = nullptr;
    lumo::Box* list_ = nullptr;
    bool rebuildList_ = false;
    bool focusFilter_ = false;
    std::set<std::string> collapsed_;
};

// The order of the page's groups: Application, Tabs, Panes, Terminal, Session, then every other name (99).
int keybindingCategoryRank(const std::string& category);

} // namespace ovrin
