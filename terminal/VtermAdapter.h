#pragma once

#include <vterm.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace ovrin {

// Everything that depends on the libvterm release we build against (0.1.x) lives here, so a move to a later
// release touches one file. 0.1.x has no reflow, no scrollback-clear callback, no title fragments and no exported
// control-sequence printer; it also mangles a UTF-8 sequence cut by the end of a write and loses a title whose OSC
// string is cut the same way, and it drops a combining mark that starts a write when its base character filled
// the last column. The filter below feeds libvterm whole sequences, repairs that mark, and reports CSI 3 J itself.
class VtermInputFilter final {
public:
    // What the filter drives: the bytes to parse, and the erase-saved-lines request found between them.
    class Target {
    public:
        virtual ~Target() = default;
        virtual void feed(const char* bytes, size_t length) = 0;
        virtual void eraseSavedLines() = 0;
        virtual VTermPos cursorPosition() = 0;
    };

    // Longest OSC string held back whole; a longer one is passed on as it comes.
    static constexpr size_t kMaxHeldString = 4096;
    // Longest CSI or other escape sequence held back whole.
    static constexpr size_t kMaxHeldSequence = 256;

    void write(const char* bytes, size_t length, Target& target);
    // Bytes waiting for the rest of their sequence.
    size_t heldBytes() const { return held_.size(); }

private:
    void process(const char* p, size_t n, Target& target);
    std::string marginRepair(const char* p, size_t n);
    void feedText(const char* p, size_t from, size_t to, Target& target);

    std::string held_;
    // The last character of the previous write when it filled the last column (libvterm then waits to wrap and
    // would drop a combining mark that arrives next), with the column it landed in; -1 for none.
    std::string marginBase_;
    int marginCol_ = -1;
    std::string scratch_;
};

// Combining marks and other zero-width characters that libvterm joins to the cell before them.
bool isCombiningMark(uint32_t codepoint);

// libvterm's own setup calls that differ between releases.
void vtermEnableReflow(VTermScreen* screen);
// The title text of a VTERM_PROP_TITLE value (0.1.x hands over the whole title at once).
std::string vtermTitleText(const VTermValue* value);
// Bracketed-paste wrappers: libvterm writes them only while the remote side has the mode on.
void vtermPasteStart(VTerm* vt);
void vtermPasteEnd(VTerm* vt);

} // namespace ovrin
