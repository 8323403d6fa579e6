/*
 * Edits a whole number whose only store is the entry's text: stepping reads it back, clamps the
 * result and writes it again through setValue. Arrow keys in the entry and presses on the stepper
 * both end in stepBy. Typing leaves the text as it stands and reports the clamped value, so text
 * and reported value can differ until the next setValue.
 */
#include "lumo/controls/NumberField.h"

#include "lumo/Context.h"
#include "lumo/InputEvent.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"

#include <algorithm>
#include <string>

namespace lumo {

namespace {
// Works on bytes: signs, separators and the bytes of multi-byte UTF-8 characters all drop out, so
// "-5" gives "5".
std::string digitsOnly(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c >= '0' && c <= '9') out.push_back(c);
    return out;
}
} // namespace

NumberField::NumberField(int value, int minimum, int maximum)
    : min(std::max(minimum, 0)), max(std::max(maximum, std::max(minimum, 0))) {
    direction = Row;
    gap = 0;
    crossAlign = Center;
    entry = static_cast<Entry*>(addChild(std::make_unique<Entry>(this)));
    stepper = static_cast<Stepper*>(addChild(std::make_unique<Stepper>(this)));
    // Needs the entry made above. No onChange can be set yet, so the first value goes unreported.
    setValue(value);
}

NumberField::~NumberField() = default;

void NumberField::setValue(int v) {
    v = std::clamp(v, min, max);
    entry->buffer.setText(std::to_string(v));
    if (onChange) onChange(v);
}

int NumberField::valueFromText() const {
    const std::string& t = entry->buffer.text;
    if (t.empty()) return min;
    long long value = 0;
    for (char c : t) {
        if (c < '0' || c > '9') continue;
        value = value * 10 + (c - '0');
        // Stopping here also keeps long digit strings from overflowing: value never exceeds max
        // before the next multiplication. With max 100, "250" runs 2, 25, 250 and returns 100.
        if (value > max) return max;
    }
    return static_cast<int>(std::clamp<long long>(value, min, max));
}

void NumberField::stepBy(int direction) {
    // Computed wide: stepping at the ends of the int range must clamp, not wrap.
    const long long next = static_cast<long long>(valueFromText()) + static_cast<long long>(direction) * step;
    // With step 5 and max 12, one step up from 10 gives 15 and is stored as 12.
    setValue(static_cast<int>(std::clamp<long long>(next, min, max)));
    // After a press on the stepper the entry has the focus, so Up and Down go on from there.
    if (Context* ctx = Context::current()) ctx->setFocus(entry);
}

NumberField::Entry::Entry(NumberField* owner) : owner(owner) {
    width = 78;
    onChange = [this](const std::string& text) {
        // Empty text is not reported, so clearing the field to type a new number does not send the
        // minimum.
        if (this->owner->onChange && !text.empty()) this->owner->onChange(this->owner->valueFromText());
    };
}

NumberField::Entry::~Entry() = default;

bool NumberField::Entry::onKey(int key, bool shift, bool ctrl, bool alt) {
    if (key == KeyUp || key == KeyDown) {
        owner->stepBy(key == KeyUp ? 1 : -1);
        return true;
    }
    if (key == KeyPaste && ctrl) {
        // The field's own change report would carry the separators' text; report the cleaned value once instead.
        auto report = std::move(onChange);
        const bool handled = TextField::onKey(key, shift, ctrl, alt);
        onChange = std::move(report);
        // Cleans the whole text, not just the pasted part: "1,234" becomes "1234".
        const std::string cleaned = digitsOnly(buffer.text);
        if (cleaned != buffer.text) buffer.setText(cleaned);
        if (onChange) onChange(buffer.text);
        return handled;
    }
    return TextField::onKey(key, shift, ctrl, alt);
}

void NumberField::Entry::onTextInput(const char* utf8) {
    if (!utf8) return;
    const std::string digits = digitsOnly(utf8);
    // Input without a digit stops here and leaves the text and any selection untouched.
    if (!digits.empty()) TextField::onTextInput(digits.c_str());
}

NumberField::Stepper::Stepper(NumberField* owner) : owner(owner) {}

NumberField::Stepper::~Stepper() = default;

Size NumberField::Stepper::measure(Renderer&, float, float) { return Size{20, 30}; }

void NumberField::Stepper::paint(Renderer& r, const Theme& theme) {
    const Rect& b = bounds;
    const Color c = hovered ? theme.colorOr("text", 0xFFF2E5E2) : theme.colorOr("textDim", 0xFFAA9A96);
    const float cx = b.x + b.w / 2;
    const float up = b.y + 0.3f * b.h, down = b.y + 0.7f * b.h;
    r.fillMesh({{cx - 4, up + 2.4f, c}, {cx + 4, up + 2.4f, c}, {cx, up - 2.4f, c}}, {0, 1, 2});
    r.fillMesh({{cx - 4, down - 2.4f, c}, {cx + 4, down - 2.4f, c}, {cx, down + 2.4f, c}}, {0, 1, 2});
}

bool NumberField::Stepper::onMouseDown(float, float y, int button, bool, bool) {
    if (button != 0) return false;
    // The upper half steps up, the lower half, middle line included, steps down.
    owner->stepBy(y < bounds.y + bounds.h / 2 ? 1 : -1);
    return true;
}

} // namespace lumo
