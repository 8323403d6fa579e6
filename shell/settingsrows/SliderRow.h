#pragma once

#include "lumo/Box.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumo {
class Label;
class Paragraph;
class Slider;
class TextField;
} // namespace lumo

namespace ovrin {

// A setting's slider with the number it stands for beside it. A range of a day in seconds is about 300 seconds a
// pixel, so the slider alone cannot set most values: a click on the number (or Enter on it) opens it for typing,
// Enter stores the typed number (held to the range and the step), Escape or leaving the field puts the number
// back, and text that is no number gets a sentence under the row and changes nothing. The arrow keys step the
// focused slider. `key` names the row, so a page that rebuilds its rows can give the focus back to the same one.
class SliderRow final : public lumo::Box {
public:
    struct Range {
        float min = 0;
        float max = 0;
        float step = 0;     // above 0: values snap to min + k × step
        int decimals = 0;   // digits after the point in the number shown
        float width = 280;  // the slider's
    };

    SliderRow(std::string key, Range range, float value);
    ~SliderRow() override;

    const std::string key;
    // Called with every new value: a drag, a key step or a typed number.
    std::function<void(float)> onChange;

    lumo::Slider* slider() const { return slider_; }
    bool editing() const { return editing_; }
    // The sentence shown under the row after text that is no number; empty when none.
    const std::string& error() const { return error_; }
    // The number as the row shows it.
    std::string format(float value) const;
    // The value of typed text: a number, held to the range; nothing when the text is no number.
    std::optional<float> parse(const std::string& text) const;

    void beginEdit();
    // Stores the typed number and closes the field; text that is no number keeps the field open with the sentence.
    void commitEdit();
    void cancelEdit();

private:
    class Number;
    class Entry;
    void finishEdit();

    Range range_;
    lumo::Slider* slider_ = nullptr;
    Number* number_ = nullptr;
    Entry* entry_ = nullptr;
    lumo::Paragraph* message_ = nullptr;
    bool editing_ = false;
    std::string error_;
};

} // namespace ovrin
