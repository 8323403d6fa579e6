/*
 * Converts the tab manager's summaries into tab bar items, parsing each tab's colour text on the
 * way.
 */
#include "shell/TabBarItems.h"

#include <cstdio>

namespace ovrin {

std::optional<lumo::Color> tabColorFromText(const std::string& text) {
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    unsigned r = 0, g = 0, b = 0;
    if (std::sscanf(text.c_str() + 1, "%02x%02x%02x", &r, &g, &b) != 3) return std::nullopt;
    // Red goes in the lowest byte: "#ff8000" becomes 0xff0080ff.
    return 0xff000000u | (b << 16) | (g << 8) | r;
}

std::vector<TerminalTabBar::Item> tabBarItems(const std::vector<TabManager::ShellTabInfo>& tabs) {
    std::vector<TerminalTabBar::Item> items;
    items.reserve(tabs.size());
    for (const auto& t : tabs) {
        TerminalTabBar::Item item;
        item.id = t.id;
        item.title = t.title;
        // Text that does not parse leaves hasColor unset, so the item keeps its default colour
        // fields.
        if (auto color = tabColorFromText(t.color)) {
            item.color = *color;
            item.hasColor = true;
        }
        item.active = t.active;
        item.inBroadcastGroup = t.inBroadcastGroup;
        // Kinds outside 0 to 4 become 0, so 7 shows as 0.
        item.kind = t.kind >= 0 && t.kind <= 4 ? t.kind : 0;
        items.push_back(std::move(item));
    }
    return items;
}

} // namespace ovrin
