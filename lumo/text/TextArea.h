#pragma once

#include "lumo/MultiClick.h"
#include "lumo/Widget.h"
#include "lumo/text/CaretBlink.h"
#include "lumo/text/TextEditBuffer.h"

#include <functional>
#include <string>
#include <vector>

namespace lumo {

// The multi-line text editor: word-wraps to its width, scrolls vertically (wheel and scrollbar), keeps the caret in
// view, moves between visual lines at a remembered column, and supports input-method composition. Enter inserts a
// line break; pasted line breaks are kept (CR LF and CR become LF), since commands and scripts depend on them.
class TextArea : public Widget {
public:
    // A byte range of the text; a visual line never contains a line-break byte.
    struct LineRange {
        size_t start = 0;
        size_t end = 0;
    };

    explicit TextArea(std::string value = {});
    ~TextArea() override;

    std::string placeholder;
    float scale = 1.4f;
    // Text lines the area asks for in measure.
    int rows = 4;
    std::function<void(const std::string&)> onChange;
    TextEditBuffer buffer;
    std::vector<LineRange> lines;
    std::string composition;
    float scrollY = 0;
    CaretBlink blink;
    Rect caretRect;
    // Remembered caret x for Up and Down, pixels from the line start; -1 when none.
    float goalX = -1;
    // Presses timed by their events: a double click selects a word, a triple click the whole text or line.
    MultiClick clicks{450};
    bool draggingScrollbar = false;
    // Raised by edits, keys and clicks; the next paint scrolls the caret into view.
    bool scrollToCaret = false;
    // Not owned: the renderer seen by the last measure, layout or paint.
    Renderer* renderer = nullptr;

    Size measure(Renderer& r, float availW, float availH) override;
    void layout(Renderer& r, const Rect& rect) override;
    void update(float dt) override;
    uint64_t frameDueMs() override;
    void paint(Renderer& r, const Theme& theme) override;
    bool onMouseDown(float x, float y, int button, bool shift, bool ctrl) override;
    bool onMouseUp(float x, float y, int button) override;
    void onMouseDrag(float x, float y) override;
    bool onWheel(float dx, float dy) override;
    bool onKey(int key, bool shift, bool ctrl, bool alt) override;
    void onTextInput(const char* utf8) override;
    void onTextEditing(const char* utf8) override;
    void onFocusChanged(bool focused) override;
    bool wantsTextInput() override;
    Rect textInputRect() override;
    int role() override;
    std::string text() override;

    void setText(std::string value) { buffer.setText(std::move(value)); }
    const std::string& value() const { return buffer.text; }

    void wrap(Renderer& r);
    float xInLine(const LineRange& line, size_t pos) const;
    size_t lineOf(size_t pos) const;
    size_t indexInLine(const LineRange& line, float x) const;
    size_t indexAt(float x, float y) const;
    void moveVertical(int dir, bool extend);
    void dragScrollbarTo(float y);

    // CR LF and lone CR become LF.
    static std::string normalizeLineBreaks(const std::string& s);

private:
    float lineH() const { return lineHeight(scale); }
    float viewportHeight() const { return bounds.h - 16; }
    float contentHeight() const { return static_cast<float>(lines.size()) * lineH(); }
    float measureRange(size_t from, size_t to) const;
    void paintFrame(Renderer& r, const Theme& theme);
    void keepCaretInView();
    void paintLine(Renderer& r, const Theme& theme, size_t i, float lineY);
    void paintScrollbar(Renderer& r, const Theme& theme);
    void changed();
};

} // namespace lumo
