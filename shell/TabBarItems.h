#pragma once

#include "lumo/Color.h"
#include "terminal/tabs/TabManager.h"
#include "terminal/view/TerminalTabBar.h"

#include <optional>
#include <string>
#include <vector>

namespace ovrin {

// "#rrggbb" as an opaque colour; any other text (a colour name, a short or long form) gives none.
std::optional<lumo::Color> tabColorFromText(const std::string& text);

// The tab bar's items for the tab manager's summaries, in their order; unknown kinds show as terminals.
std::vector<TerminalTabBar::Item> tabBarItems(const std::vector<TabManager::ShellTabInfo>& tabs);

} // namespace ovrin
