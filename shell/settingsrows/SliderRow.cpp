/*
 * A box with a slider, its value as a clickable label, and a text field that takes the label's
 * place while a value is typed. beginEdit copies the slider's value into the field; Enter runs
 * commitEdit, Escape or loss of focus runs cancelEdit, and a finished edit closes through
 * finishEdit. The row keeps no copy of the value: the slider holds it, and the label is text made
 * from it. editing_ tells whether label or field is showing and turns calls that come out of turn
 * into no-ops.
 */
#include "shell/settingsrows/SliderRow.h"

#include "lumo/Context.h"
#include "lumo/InputEvent.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/Slider.h"
#include "lumo/text/TextField.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ovrin {

// The number beside the slider: a label that opens the field on a click, Enter or Space, underlined so it reads
// as something to click.
class SliderRow::Number final : public lumo::Label {
public:
    Number(SliderRow* owner, std::string text) : lumo::Label(std::move(text), 1.2f), owner_(owner) {
        focusable = true;
        colorKey = "textDim";
        tooltip = "Click to type a value";
    }
    bool onMouseDown(float, float, int, bool, bool) override { return true; }
    void onClick() override { owner_->beginEdit(); }
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override {
        lumo::Label::paint(r, theme);
        const lumo::Color line = lumo::withAlpha(theme.colorOr(focused ? "accent" : "textDim", 0xFF9A8A86), 160);
        r.fillRect(bounds.x, bounds.y + bounds.h - 3, bounds.w, 1, line);
    }

private:
    SliderRow* owner_;
};

// The field the number is typed into; Enter and Escape are the row's.
class SliderRow::Entry final : public lumo::TextField {
public:
    explicit Entry(SliderRow* owner) : owner_(owner) {
        width = 110;
        scale = 1.2f;
    }
    bool onKey(int key, bool shift, bool ctrl, bool alt) override {
        if (key == lumo::KeyEnter) {
            owner_->commitEdit();
            return true;
        }
        if (key == lumo::KeyEscape) {
            owner_->cancelEdit();
            return true;
        }
        return lumo::TextField::onKey(key, shift, ctrl, alt);
    }
    void onFocusChanged(bool focused) override {
        lumo::TextField::onFocusChanged(focused);
        // Clicking elsewhere leaves the value as it was: only Enter stores.
        if (!focused && owner_->editing()) owner_->cancelEdit();
    }

private:
    SliderRow* owner_;
};

SliderRow::SliderRow(std::string key, Range range, float value) : key(std::move(key)), range_(range) {
    direction = lumo::Box::Column;
    gap = 2;
    auto line = std::make_unique<lumo::Box>();
    line->direction = lumo::Box::Row;
    line->gap = 10;
    line->crossAlign = lumo::Box::Center;

    auto slider = std::make_unique<lumo::Slider>(range.min, range.max, value);
    slider->step = range.step;
    slider->width = range.width;
    // number_ is still null here, until the label is added further down, hence the check.
    slider->onChange = [this](float v) {
        if (number_) number_->label = format(v);
        if (onChange) onChange(v);
    };
    slider_ = static_cast<lumo::Slider*>(line->addChild(std::move(slider)));
    number_ = static_cast<Number*>(line->addChild(std::make_unique<Number>(this, format(value))));
    entry_ = static_cast<Entry*>(line->addChild(std::make_unique<Entry>(this)));
    entry_->visible = false;
    addChild(std::move(line));

    auto message = std::make_unique<lumo::Paragraph>("", 1.1f);
    message->colorKey = "error";
    message->visible = false;
    message_ = static_cast<lumo::Paragraph*>(addChild(std::move(message)));
}

SliderRow::~SliderRow() = default;

std::string SliderRow::format(float value) const {
    char text[48];
    // A negative precision would make printf print six decimals, so it is raised to 0. The widest
    // float with six decimals takes 47 characters, sign and point included, and just fits with its
    // terminator.
    std::snprintf(text, sizeof text, "%.*f", std::max(0, range_.decimals), static_cast<double>(value));
    return text;
}

std::optional<float> SliderRow::parse(const std::string& text) const {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // turn away a good number.
    errno = 0;
    const double value = std::strtod(begin, &end);
    if (end == begin) return std::nullopt;
    while (*end == ' ' || *end == '\t') ++end;
    // strtod stops at the first character it cannot use, so "12 px" fails here while "12 " passes.
    // It also reads "inf" and "nan", which isfinite turns away.
    if (*end != '\0' || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
    // std::clamp needs lo no greater than hi, so a range given high to low is put in order. With 0
    // to 100, "250" gives 100; the step is not applied here.
    const float lo = std::min(range_.min, range_.max), hi = std::max(range_.min, range_.max);
    return std::clamp(static_cast<float>(value), lo, hi);
}

void SliderRow::beginEdit() {
    if (editing_) return;
    editing_ = true;
    number_->visible = false;
    entry_->visible = true;
    entry_->setText(format(slider_->value));
    entry_->buffer.selectAll();
    if (lumo::Context* ctx = lumo::Context::current()) ctx->setFocus(entry_);
}

void SliderRow::commitEdit() {
    if (!editing_) return;
    const std::string typed = entry_->value();
    const std::optional<float> value = parse(typed);
    if (!value) {
        error_ = "\u201C" + typed + "\u201D is not a number. Type a number from " + format(range_.min) + " to " +
                 format(range_.max) + "; the value stays " + format(slider_->value) + ".";
        message_->label = error_;
        message_->visible = true;
        return;
    }
    finishEdit();
    slider_->setValue(*value);
    // Read back from the slider, so the label shows the value it holds and not the text typed.
    number_->label = format(slider_->value);
}

void SliderRow::cancelEdit() {
    if (!editing_) return;
    finishEdit();
}

void SliderRow::finishEdit() {
    // Cleared before the focus moves on below: the field's loss of focus calls cancelEdit while
    // editing() is true, and would come back in here.
    editing_ = false;
    error_.clear();
    message_->label.clear();
    message_->visible = false;
    entry_->visible = false;
    number_->visible = true;
    // The keys go on to the slider: the arrows step the value just set.
    if (lumo::Context* ctx = lumo::Context::current(); ctx && entry_->focused) ctx->setFocus(slider_);
}

} // namespace ovrin
