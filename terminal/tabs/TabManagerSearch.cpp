// The focused pane's search bar: opening and closing it, its keys, its work on every loop turn, and keeping the
// current match in view.
#include "terminal/tabs/TabManager.h"

#include "app/commands/Command.h"
#include "app/commands/CommandRegistry.h"
#include "app/platform/KeyCodes.h"
#include "lumo/InputEvent.h"
#include "lumo/text/Clipboard.h"
#include "terminal/Scrollback.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/tabs/TerminalPane.h"

#include <algorithm>

namespace ovrin {

void TabManager::toggleSearch() {
    TerminalPane* pane = focusedTerminalPane();
    if (!pane) return;
    if (pane->search.active) {
        pane->search.reset();
        return;
    }
    // A selection on one row is most likely what the user wants to find.
    std::string initial;
    const TerminalSelection& s = pane->selection;
    if (s.active() && s.startRow() == s.endRow() && pane->emulator)
        initial = s.selectionText(pane->scrollback.get(), *pane->emulator);
    pane->search.open(initial);
    // Opened from the palette or a chord pressed elsewhere, the bar still gets what is typed next.
    contentFocusWanted_ = true;
}

void TabManager::stepSearch(int direction) {
    if (TerminalPane* pane = focusedTerminalPane()) stepSearch(pane->paneId, direction);
}

void TabManager::stepSearch(uint32_t paneId, int direction) {
    TerminalPane* pane = findTerminalPane(paneId);
    if (!pane || !pane->search.active) return;
    if (direction < 0) {
        pane->search.previous();
    } else {
        pane->search.next();
    }
    if (pane->search.takeReveal()) revealSearchMatch(*pane);
}

void TabManager::closeSearch(uint32_t paneId) {
    if (TerminalPane* pane = findTerminalPane(paneId)) pane->search.reset();
}

bool TabManager::searchScanning() const {
    bool scanning = false;
    tabs_.forEachTerminalPane([&](TabEntry&, TerminalPane& pane) { scanning |= pane.search.scanning(); });
    return scanning;
}

bool TabManager::handleSearchKey(TerminalPane& pane, const lumo::InputEvent& e) {
    TerminalSearch& search = pane.search;
    const int32_t key = e.keyCode;
    const bool shift = (e.modifiers & keys::kModShift) != 0;
    const bool plain = (e.modifiers & (keys::kModCtrl | keys::kModAlt | keys::kModSuper)) == 0;
    if (key == keys::Escape) {
        search.reset();
        return true;
    }
    if (plain && (key == keys::Return || key == keys::KeypadEnter || key == keys::Up || key == keys::Down)) {
        const bool back = key == keys::Up || ((key == keys::Return || key == keys::KeypadEnter) && shift);
        stepSearch(pane.paneId, back ? -1 : 1);
        return true;
    }
    if (key == keys::Backspace) {
        search.eraseBackward(!plain);
        return true;
    }
    Command* cmd = commands_.findByChord(e.modifiers, key);
    // Whatever chord pastes puts the clipboard's first line into the query, never into the shell.
    const bool paste = (cmd && (cmd->id == "terminal.paste" || cmd->id == "terminal.paste.alt")) ||
                       (e.modifiers == keys::kModCtrl && key == 'v');
    if (paste) {
        search.paste(lumo::clipboardGetText());
        return true;
    }
    // The other chords still work (closing the bar with its own chord, switching tabs, the palette).
    if (cmd && (!cmd->enabled || cmd->enabled())) {
        if (cmd->action) cmd->action();
        return true;
    }
    // A key that types comes back as text for the query; none reaches the remote side while the bar is open.
    return false;
}

bool TabManager::updateSearch(TerminalPane& pane) {
    if (!pane.emulator) return false;
    const int viewBottom = pane.emulator->rows() - 1 - pane.scrollOffset;
    bool changed = pane.search.update(pane.scrollback.get(), *pane.emulator, viewBottom);
    if (pane.search.takeReveal()) {
        revealSearchMatch(pane);
        changed = true;
    }
    return changed;
}

void TabManager::revealSearchMatch(TerminalPane& pane) {
    const std::optional<SearchMatch> match = pane.search.currentInBuffer(pane.scrollback.get());
    if (!match || !pane.emulator) return;
    const int rows = pane.emulator->rows();
    const int top = -pane.scrollOffset;
    if (match->row >= top && match->row + match->extraRows < top + rows) return;
    const int history = pane.scrollback ? pane.scrollback->size() : 0;
    // A match on the live screen shows it live; one further back sits a third of the way down, under the lines
    // that led to it.
    const int offset = match->row >= 0 ? 0 : rows / 3 - match->row;
    pane.scrollOffset = std::clamp(offset, 0, history);
}

} // namespace ovrin
