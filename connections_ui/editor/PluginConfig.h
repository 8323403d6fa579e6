#pragma once

#include "connections_ui/editor/EditorServices.h"

#include <string>
#include <utility>
#include <vector>

namespace ovrin {

// A profile's per-host plug-in settings as the editor shows them: one state per loaded plug-in (0 inherit,
// 1 on, 2 off) and the host's string variables in the object's key order.
struct PluginConfigView {
    std::vector<int> states;
    std::vector<std::pair<std::string, std::string>> vars;
};

// Reads what the text holds for the given plug-ins; false when the text is not JSON (what was read stays).
bool readPluginConfig(const std::string& text, const std::vector<PluginChoice>& plugins, PluginConfigView& out);

// Merges the form's states and variables into the stored text and writes it compactly with sorted keys; members
// the form does not know stay. Invalid UTF-8 in any text is replaced, never thrown on. Empty when nothing is left.
std::string mergePluginConfig(const std::string& stored, const std::vector<PluginChoice>& plugins,
                              const std::vector<int>& states,
                              const std::vector<std::pair<std::string, std::string>>& vars);

} // namespace ovrin
