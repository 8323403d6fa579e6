#pragma once

#include "lumo/text/Clipboard.h"

#include <functional>

namespace ovrin {

// Reads the X clipboard (the CLIPBOARD selection) as UTF-8 over a display connection of its own, including the
// incremental transfer an owner uses for a large text, which SDL's own reader does not take (it returns nothing
// above a few megabytes). Blocks until the owner has sent everything or stops sending for `idleTimeoutMs`.
// `pump` runs while it waits, so a selection the program itself owns can be answered meanwhile.
lumo::ClipboardRead readX11Clipboard(const std::function<void()>& pump, int idleTimeoutMs);

} // namespace ovrin
