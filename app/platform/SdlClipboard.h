#pragma once

namespace ovrin {

// Routes the toolkit's copy and paste to the system clipboard through SDL.
void installSdlClipboard();

} // namespace ovrin
