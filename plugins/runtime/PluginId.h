#pragma once

#include <string_view>

namespace ovrin {

// A plug-in id names its folder, its settings ("plugin.<id>.<key>", split at the first dot after the prefix), its
// rows in plugins.db and its notification keys: 1 to 64 characters, ASCII letters, digits, '-' and '_', the first a
// letter or digit. The loader refuses a plug-in whose id breaks the rule; the dialogs check a typed id with it.
bool isValidPluginId(std::string_view id);

} // namespace ovrin
