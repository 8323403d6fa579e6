#pragma once

#include "app/settings/SettingDef.h"
#include "lumo/Color.h"
#include "lumo/LumoHost.h"

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace lumo {
class Box;
class ScrollView;
class TextField;
class Widget;
} // namespace lumo

namespace ovrin {

class SettingsManager;

// The page of every setting: section buttons on the left, the chosen section's rows on the right, or, while a
// search text or "Show only changed" is set, the matching rows of all sections. Each edit goes straight into the
// SettingsManager, which checks it, announces it and writes settings.json on the next frame. The page knows no
// single setting: the program hands it rows of its own for some keys and keys never to show. UI thread only.
class SettingsView final : public lumo::LumoHost {
public:
    // Builds the control of one key in place of the standard one; called anew at every rebuild of the rows.
    using CustomRowBuilder =
        std::function<std::unique_ptr<lumo::Widget>(const std::string& key, SettingsManager&, SettingsView&)>;

    explicit SettingsView(SettingsManager& settings);
    ~SettingsView() override;

    void setCustomRow(const std::string& key, CustomRowBuilder builder);
    void hideSetting(const std::string& key);
    // Runs at every opening before the page is built (the program refreshes the theme list there).
    void setOnOpen(std::function<void()> hook) { onOpen_ = std::move(hook); }
    // The rows are built again at the next safe moment (no drag, no menu above the page, no value being typed).
    void requestRebuild() { rebuildRequested_ = true; }

    // Starts on the first visible section with an empty search and the changed-only filter off.
    void open();

    std::unique_ptr<lumo::Widget> buildScene() override;
    void update() override;
    void onHide() override;
    // Not while a number is being typed into a slider row: Escape there puts the number back, it does not close
    // the page.
    bool canDismiss() override;

    const std::string& selectedSection() const { return selectedSection_; }
    const std::string& search() const { return search_; }
    bool rebuildPending() const { return rebuildRequested_; }

private:
    void rebuildList();
    void rebuildRows();
    bool isHidden(const std::string& key) const { return hiddenKeys_.count(key) != 0; }
    void selectSection(const std::string& section);
    bool safeToRebuild();
    std::unique_ptr<lumo::Widget> buildRow(const SettingDef& def, bool showSection);
    std::unique_ptr<lumo::Widget> buildValueControl(const SettingDef& def);
    void addChangeMarks(lumo::Box& into, const SettingDef& def, bool withReset);

    SettingsManager& settings_;
    std::unordered_map<std::string, CustomRowBuilder> customRows_;
    std::unordered_set<std::string> hiddenKeys_;
    std::string selectedSection_;
    std::string search_;
    bool showOnlyChanged_ = false;
    lumo::ScrollView* scroller_ = nullptr;
    lumo::TextField* searchField_ = nullptr;
    lumo::Box* content_ = nullptr;
    bool rebuildRequested_ = false;
    std::function<void()> onOpen_;
};

// A colour setting's text as a colour: "#RRGGBB" (anything after the sixth digit ignored); a component that is not
// two hexadecimal digits reads 128, and a text too short or without "#" is grey. Always opaque.
lumo::Color parseSettingColor(const std::string& text);
// What the page shows for one value of an enum setting: its label from the definition, else the id in words
// ("severity_node" reads "Severity node").
std::string settingChoiceLabel(const SettingDef& def, size_t index);

} // namespace ovrin
