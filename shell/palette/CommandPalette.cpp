/*
 * Turns the typed query into a list of entries and runs the chosen one. A change of query or mode
 * refills `entries_` at once but only raises flags for the widgets; update() then rebuilds the
 * rows, sets the focus and scrolls, in that order. Entries carry ids instead of pointers: a
 * command is executed through the registry by its id, and a connection's id is published on the
 * bus as a connect request.
 */
#include "shell/palette/CommandPalette.h"

#include "app/EventBus.h"
#include "app/Events.h"
#include "app/commands/Command.h"
#include "app/commands/CommandRegistry.h"
#include "connections/ConnectionDb.h"
#include "connections_ui/sidebar/S3ConnectionText.h"
#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/ScrollView.h"
#include "shell/palette/PaletteField.h"
#include "shell/palette/PaletteRow.h"

#include <algorithm>

namespace ovrin {

namespace {

// Must equal the height PaletteRow measures, since the scroll position is computed from it and not
// from the rows.
constexpr float kRowHeight = 30;

std::vector<Command*> sortedForPalette(std::vector<Command*> commands) {
    std::erase_if(commands, [](const Command* c) { return !c->showInPalette; });
    // Byte order of the titles replaces the order the search gave: "Zoom" comes before "about".
    // Equal titles may land either way round.
    std::sort(commands.begin(), commands.end(), [](const Command* a, const Command* b) { return a->title < b->title; });
    return commands;
}

// Cut at a character boundary at or before `limit` bytes, so the search never sees half a character.
std::string firstBytes(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text;
    // `end` is the first byte to be dropped; while that is a UTF-8 continuation byte, cutting
    // there would split a character. With a limit of 255 and a two-byte character at 254 and 255,
    // the cut moves back to 254.
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

} // namespace

CommandPalette::CommandPalette(CommandRegistry& registry, ConnectionDb& connections, EventBus& bus)
    : lumo::LumoHost("command-palette", "Command Palette", 0), registry_(registry), connections_(connections),
      bus_(bus) {
    modalWidth = 600;
    modalHeight = 440;
}

CommandPalette::~CommandPalette() = default;

void CommandPalette::open() { openInMode(Mode::Commands); }

void CommandPalette::openSftpPicker() { openInMode(Mode::SftpPicker); }

void CommandPalette::openInMode(int mode) {
    mode_ = mode;
    query_.fill('\0');
    selected_ = 0;
    // Needs the new mode and the emptied query, as the entries are computed from both.
    refreshEntries();
    rebuildList_ = focusField_ = scrollToSelection_ = true;
    dirty = true;
    // Qualified because `open` alone names this class's own method here, which hides the host's
    // flag.
    lumo::LumoHost::open = true;
}

void CommandPalette::setQuery(const std::string& text) {
    const std::string cut = firstBytes(text, query_.size() - 1);
    // Zeroing the whole buffer clears the tail of a longer earlier query and leaves the terminator
    // query() reads up to; the cut above keeps the last of the 256 bytes free for it.
    query_.fill('\0');
    std::copy(cut.begin(), cut.end(), query_.begin());
    refreshEntries();
    selected_ = 0;
    rebuildList_ = scrollToSelection_ = true;
}

void CommandPalette::moveSelection(int step) {
    // With no entries the upper bound below would be -1, under the lower bound 0, which std::clamp
    // does not allow.
    if (entries_.empty()) return;
    // Stops at the ends instead of wrapping: with 3 entries, a step down from index 2 stays at 2.
    selected_ = std::clamp(selected_ + step, 0, static_cast<int>(entries_.size()) - 1);
    scrollToSelection_ = true;
}

PaletteEntry CommandPalette::commandEntry(const Command& c) const {
    PaletteEntry e;
    e.kind = PaletteEntry::Kind::Command;
    e.id = c.id;
    e.title = c.title;
    e.description = c.description;
    e.category = c.category;
    e.chord = registry_.bindingText(c.id);
    e.enabled = !c.enabled || c.enabled();
    return e;
}

void CommandPalette::refreshEntries() {
    entries_.clear();
    const std::string q = query();
    if (mode_ == Mode::SftpPicker) {
        collectSftpTargets(q);
        return;
    }
    if (q.empty()) {
        // Recent commands must be collected first: collectCommands skips ids already listed, so
        // they are not repeated further down.
        collectRecent();
        collectCommands(q);
        return;
    }
    collectCommands(q);
    collectProfiles(q);
    collectS3Connections(q);
}

void CommandPalette::collectRecent() {
    size_t added = 0;
    for (const std::string& id : recent_) {
        if (added == kRecentShown) break;
        const Command* c = registry_.find(id);
        // An id that is no longer registered, or is hidden from the palette, is passed over
        // without using up one of the kRecentShown places.
        if (!c || !c->showInPalette) continue;
        entries_.push_back(commandEntry(*c));
        ++added;
    }
}

void CommandPalette::collectCommands(const std::string& q) {
    // Only entries present at this point are checked for duplicates. The end is kept as a count
    // because push_back can reallocate and invalidate iterators; begin() is taken afresh for each
    // command.
    const size_t listedBefore = entries_.size();
    for (const Command* c : sortedForPalette(registry_.search(q))) {
        const auto listed = std::find_if(entries_.begin(), entries_.begin() + static_cast<long>(listedBefore),
                                         [c](const PaletteEntry& e) { return e.id == c->id; });
        if (listed != entries_.begin() + static_cast<long>(listedBefore)) continue;
        entries_.push_back(commandEntry(*c));
    }
}

void CommandPalette::collectProfiles(const std::string& q) {
    for (const ConnectionProfile& p : connections_.searchProfiles(q)) {
        PaletteEntry e;
        e.kind = PaletteEntry::Kind::Profile;
        e.id = std::to_string(p.id);
        e.title = p.name;
        e.description = p.username + "@" + p.hostname + ":" + std::to_string(p.port);
        e.category = "Connections";
        entries_.push_back(std::move(e));
    }
}

void CommandPalette::collectS3Connections(const std::string& q) {
    const std::string needle = asciiLower(q);
    for (const S3ConnectionDef& c : connections_.allS3Connections()) {
        if (!s3ConnectionMatches(c, needle)) continue;
        PaletteEntry e;
        e.kind = PaletteEntry::Kind::ObjectStorage;
        e.id = std::to_string(c.id);
        e.title = c.name;
        e.description = urlHostPart(c.endpointUrl);
        e.category = "Object Storage";
        entries_.push_back(std::move(e));
    }
}

void CommandPalette::collectSftpTargets(const std::string& q) {
    // With an empty query the picker lists the saved profiles straight away, whereas command mode
    // adds connections only once something is typed.
    for (const ConnectionProfile& p : q.empty() ? connections_.allProfiles() : connections_.searchProfiles(q)) {
        PaletteEntry e;
        e.kind = PaletteEntry::Kind::SftpTarget;
        e.id = std::to_string(p.id);
        e.title = p.name;
        e.description = p.username + "@" + p.hostname + ":" + std::to_string(p.port);
        e.category = "New SFTP Tab";
        entries_.push_back(std::move(e));
    }
}

void CommandPalette::remember(const std::string& id) {
    // Removing the id first moves a repeated command to the front instead of listing it twice; an
    // eleventh different id pushes out the oldest.
    std::erase(recent_, id);
    recent_.insert(recent_.begin(), id);
    if (recent_.size() > kRecentKept) recent_.resize(kRecentKept);
}

// The palette closes before the entry runs: a command that opens the palette again (in another mode, or
// afresh) then takes effect instead of being closed behind it.
void CommandPalette::activateSelected() {
    if (selected_ < 0 || selected_ >= static_cast<int>(entries_.size())) return;
    // A copy, because a command that reopens the palette refills `entries_` while it runs, and the
    // id is still needed by remember() afterwards.
    const PaletteEntry entry = entries_[static_cast<size_t>(selected_)];
    if (!entry.enabled) return;
    lumo::LumoHost::open = false;
    switch (entry.kind) {
    case PaletteEntry::Kind::Command:
        registry_.execute(entry.id);
        remember(entry.id);
        break;
    case PaletteEntry::Kind::Profile:
        bus_.publish(Events::ConnectRequest{std::stoi(entry.id)});
        break;
    case PaletteEntry::Kind::SftpTarget:
        bus_.publish(Events::ConnectSftpRequest{std::stoi(entry.id)});
        break;
    case PaletteEntry::Kind::ObjectStorage:
        bus_.publish(Events::ConnectS3Request{std::stoi(entry.id)});
        break;
    }
}

std::unique_ptr<lumo::Widget> CommandPalette::buildScene() {
    field_ = nullptr;
    list_ = nullptr;
    scroller_ = nullptr;
    auto column = lumo::makeBox();
    column->direction = lumo::Box::Column;
    column->gap = 10;
    column->paddingTop = column->paddingBottom = 14;

    auto field = std::make_unique<PaletteField>();
    // Set before onChange is attached, so putting the query back cannot reset the selection
    // through setQuery().
    field->setText(query());
    field->placeholder = "Type a command or connection name\u2026";
    field->marginLeft = field->marginRight = 14;
    field->onChange = [this](const std::string& text) { setQuery(text); };
    field->onUp = [this] { moveSelection(-1); };
    field->onDown = [this] { moveSelection(1); };
    field->onSubmitSelected = [this] { activateSelected(); };
    field_ = field.get();
    column->addChild(std::move(field));

    auto scroller = lumo::makeScrollView();
    scroller->flex = 1;
    auto list = lumo::makeBox();
    list->direction = lumo::Box::Column;
    list->paddingLeft = list->paddingRight = 14;
    list_ = list.get();
    scroller->content = scroller->addChild(std::move(list));
    scroller_ = scroller.get();
    column->addChild(std::move(scroller));
    // The new list box is empty, so the rows must be added again even when the entries have not
    // changed.
    rebuildList_ = true;
    return column;
}

void CommandPalette::onHide() {
    field_ = nullptr;
    list_ = nullptr;
    scroller_ = nullptr;
    lumo::LumoHost::onHide();
}

void CommandPalette::populateList() {
    if (!list_) return;
    context().clearChildren(*list_);
    if (entries_.empty()) {
        auto* none = lumo::addLabel(*list_, "No matching commands or connections", 1.2f);
        none->colorKey = "textDim";
        return;
    }
    for (size_t i = 0; i < entries_.size(); ++i) {
        const PaletteEntry& e = entries_[i];
        auto row = std::make_unique<PaletteRow>();
        row->category = e.category;
        row->title = e.title;
        row->description = e.description;
        row->chord = e.chord;
        row->enabled = e.enabled;
        row->index = static_cast<int>(i);
        row->selected = &selected_;
        row->onActivate = [this, index = static_cast<int>(i)] {
            selected_ = index;
            activateSelected();
        };
        list_->addChild(std::move(row));
    }
}

// Waits for a laid-out scroller: before its first layout it has no height to keep the row inside.
void CommandPalette::scrollSelectionIntoView() {
    if (!scroller_ || entries_.empty() || scroller_->bounds.h <= 0) return;
    scrollToSelection_ = false;
    // Moves the view only as far as needed. Row 12 spans 360 to 390; in a viewport of 300 scrolled
    // to 0 its end lies below, so the offset becomes 390 - 300 = 90. A row already in full view
    // leaves the offset alone.
    const float top = static_cast<float>(selected_) * kRowHeight;
    const float viewport = scroller_->bounds.h;
    if (scroller_->scrollY > top) scroller_->scrollY = top;
    else if (top + kRowHeight > viewport + scroller_->scrollY) scroller_->scrollY = top + kRowHeight - viewport;
}

void CommandPalette::update() {
    if (rebuildList_) {
        populateList();
        // Cleared even when there was no list to fill; buildScene() raises it again for the next
        // one.
        rebuildList_ = false;
    }
    // The flag stays up until there is a field, so focus asked for before the scene is built is
    // not lost.
    if (focusField_ && field_) {
        context().setFocus(field_);
        focusField_ = false;
    }
    if (scrollToSelection_) scrollSelectionIntoView();
}

} // namespace ovrin
