/*
 * Maps a chord key to a buffer operation and tells the caller whether to report a text change,
 * without comparing the text before and after.
 */
#include "lumo/text/EditChords.h"

#include "lumo/InputEvent.h"
#include "lumo/text/Clipboard.h"
#include "lumo/text/TextEditBuffer.h"

namespace lumo {

ChordResult applyEditChord(TextEditBuffer& buffer, int key, bool shift, bool secret,
                           std::string (*preparePaste)(const std::string&)) {
    switch (key) {
    case KeySelectAll: buffer.selectAll(); return ChordResult::Handled;
    case KeyCopy:
        if (!secret) buffer.copy();
        return ChordResult::Handled;
    case KeyCut:
        // The chord still counts as handled, so the caller neither passes the key on nor reports a
        // change.
        if (secret) return ChordResult::Handled;
        buffer.cut();
        return ChordResult::Changed;
    case KeyPaste: buffer.pasteText(preparePaste(clipboardGetText())); return ChordResult::Changed;
    case KeyRedo: buffer.redo(); return ChordResult::Changed;
    case KeyUndo:
        if (shift) buffer.redo();
        else buffer.undo();
        return ChordResult::Changed;
    default: return ChordResult::NotAChord;
    }
}

} // namespace lumo
