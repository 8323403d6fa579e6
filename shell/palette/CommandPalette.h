#pragma once

#include "lumo/LumoHost.h"
#include "shell/palette/PaletteEntry.h"

#include <array>
#include <string>
#include <vector>

namespace lumo {
class Box;
class ScrollView;
} // namespace lumo

namespace ovrin {

class CommandRegistry;
struct Command;
class ConnectionDb;
class EventBus;
class PaletteField;

// The keyboard's way to everything: one search field over the registered commands (recently run ones first
// while the field is empty) and, once something is typed, the saved connections that match. Choosing a command
// runs it; choosing a connection asks the tab manager to connect it. A hosted view; UI thread only.
class CommandPalette final : public lumo::LumoHost {
public:
    static constexpr size_t kRecentKept = 10;
    static constexpr size_t kRecentShown = 5;

    CommandPalette(CommandRegistry& registry, ConnectionDb& connections, EventBus& bus);
    ~CommandPalette() override;

    // Opens on an empty query with the first entry highlighted.
    void open();
    // Opens as a picker of saved connections only; choosing one opens an SFTP tab for it.
    void openSftpPicker();
    bool pickingSftpTarget() const { return mode_ == Mode::SftpPicker; }

    std::unique_ptr<lumo::Widget> buildScene() override;
    void update() override;
    void onHide() override;

    // The query as the search uses it: at most the first 255 bytes of the field's text.
    std::string query() const { return query_.data(); }
    const std::vector<PaletteEntry>& entries() const { return entries_; }
    int selected() const { return selected_; }
    // Ids of commands run from here, most recent first.
    const std::vector<std::string>& recent() const { return recent_; }

    void setQuery(const std::string& text);
    void moveSelection(int step);
    // Runs the highlighted entry; a disabled one, or none, leaves the palette open and does nothing.
    void activateSelected();

private:
    void refreshEntries();
    void collectCommands(const std::string& query);
    void collectRecent();
    void collectProfiles(const std::string& query);
    void collectS3Connections(const std::string& query);
    void collectSftpTargets(const std::string& query);
    void openInMode(int mode);
    PaletteEntry commandEntry(const Command& command) const;
    void populateList();
    void scrollSelectionIntoView();
    void remember(const std::string& id);

    CommandRegistry& registry_;
    ConnectionDb& connections_;
    EventBus& bus_;
    struct Mode {
        static constexpr int Commands = 0;
        static constexpr int SftpPicker = 1;
    };
    int mode_ = Mode::Commands;
    std::array<char, 256> query_{};
    int selected_ = 0;
    std::vector<PaletteEntry> entries_;
    std::vector<std::string> recent_;
    // Widgets of the current scene, not owned; cleared whenever the scene goes.
    PaletteField* field_ = nullptr;
    lumo::Box* list_ = nullptr;
    lumo::ScrollView* scroller_ = nullptr;
    bool rebuildList_ = false;
    bool focusField_ = false;
    bool scrollToSelection_ = false;
};

} // namespace ovrin
