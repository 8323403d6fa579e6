#pragma once

#include <cstdint>

namespace ovrin {

// A view waiting for the user to press a key chord (a key-binding being changed). While capturing() holds, the main
// loop hands it every key press instead of the focused widget: Escape cancels, modifier keys alone are ignored, any
// other key arrives with its modifiers as whole chord masks. Key releases and typed text reach nothing meanwhile.
// UI thread only.
class ChordCapture {
public:
    virtual ~ChordCapture() = default;
    virtual bool capturing() const = 0;
    virtual void cancelCapture() = 0;
    virtual void captureChord(int32_t modifiers, int32_t key) = 0;
};

} // namespace ovrin
