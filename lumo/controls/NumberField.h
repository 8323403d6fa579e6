#pragma once

#include "lumo/Box.h"
#include "lumo/text/TextField.h"

#include <functional>

namespace lumo {

// Edits a non-negative whole number within a range: a digits-only entry followed by an up/down stepper.
// Every change is clamped to the range and reported.
class NumberField : public Box {
public:
    class Entry : public TextField {
    public:
        explicit Entry(NumberField* owner);
        ~Entry() override;
        NumberField* owner;
        bool onKey(int key, bool shift, bool ctrl, bool alt) override;
        void onTextInput(const char* utf8) override;
    };

    class Stepper : public Widget {
    public:
        explicit Stepper(NumberField* owner);
        ~Stepper() override;
        NumberField* owner;
        Size measure(Renderer& r, float availW, float availH) override;
        void paint(Renderer& r, const Theme& theme) override;
        bool onMouseDown(float x, float y, int button, bool shift, bool ctrl) override;
    };

    // The minimum is raised to at least 0 and the maximum to at least the minimum.
    NumberField(int value, int min, int max);
    ~NumberField() override;

    std::function<void(int)> onChange;
    Entry* entry = nullptr;
    Stepper* stepper = nullptr;
    int min;
    int max;
    int step = 1;

    // Reports the clamped value even when it did not change.
    void setValue(int v);
    int valueFromText() const;
    void stepBy(int direction);
};

} // namespace lumo
