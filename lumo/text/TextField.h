#pragma once

#include "lumo/MultiClick.h"
#include "lumo/Widget.h"
#include "lumo/text/CaretBlink.h"
#include "lumo/text/TextEditBuffer.h"

#include <functional>
#include <string>

namespace lumo {

// The single-line text editor: scrolls horizontally to keep the caret visible, masks passwords, shows a
// placeholder when empty, supports input-method composition, and never holds a line break.
class TextField : public Widget {
public:
    TextField();
    explicit TextField(std::string value);
    ~TextField() override;

    std::string placeholder;
    float scale = 1.4f;
    // Shows one bullet per character; copying and cutting are refused so the secret never reaches the clipboard.
    bool password = false;
    std::function<void(const std::string&)> onChange;
    // Enter. Without it the field leaves Enter unhandled, for its dialog's default button.
    std::function<void()> onSubmit;
    TextEditBuffer buffer;
    std::string composition;
    float scrollX = 0;
    CaretBlink blink;
    Rect caretRect;
    // Presses timed by their events: a double click selects a word, a triple click the whole text or line.
    MultiClick clicks{450};
    // What a drag extends by.
    enum DragMode : int { DragCharacters = 0, DragWords = 1, DragAll = 2 };
    int dragMode = DragCharacters;
    size_t dragWordStart = 0, dragWordEnd = 0;
    // Not owned: the renderer seen by the last measure, layout or paint.
    Renderer* renderer = nullptr;

    Size measure(Renderer& r, float availW, float availH) override;
    void layout(Renderer& r, const Rect& rect) override;
    void update(float dt) override;
    uint64_t frameDueMs() override;
    void paint(Renderer& r, const Theme& theme) override;
    bool onMouseDown(float x, float y, int button, bool shift, bool ctrl) override;
    void onMouseDrag(float x, float y) override;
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

    std::string displayText(const std::string& s) const;
    float caretX(size_t index);
    size_t indexAtX(float x);

    // Each run of line breaks (CR LF, CR, LF) becomes one space: a single-line field never holds a line break.
    static std::string joinLines(const std::string& s);

private:
    float textWidth(const std::string& s);
    void paintFrame(Renderer& r, const Theme& theme);
    // Keeps the caret inside the field; text that fits is never scrolled.
    void updateScroll(float caretPx, float endPx);
    void changed();
};

TextField* addTextField(Widget& parent, std::string value);
std::unique_ptr<TextField> makeTextField(std::string value);

} // namespace lumo
