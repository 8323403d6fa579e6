#pragma once

#include <string>

namespace lumo {

class TextEditBuffer;

enum class ChordResult { NotAChord, Handled, Changed };

// The Ctrl chords every text widget shares: select all, copy, cut, paste, undo and redo (Shift+undo redoes).
// `secret` makes copy and cut do nothing, so a password never reaches the clipboard; `preparePaste` shapes the
// clipboard text for the widget (one line, or line breaks made uniform) before it is inserted.
ChordResult applyEditChord(TextEditBuffer& buffer, int key, bool shift, bool secret,
                           std::string (*preparePaste)(const std::string&));

} // namespace lumo
