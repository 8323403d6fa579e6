/*
 * Fits one line of text to the width that layout assigns and paints the result. layout stores the
 * fitted text along with the label it came from, and paint goes through shownText, which compares
 * the two to spot a label changed since. Measuring always reports the full text, so shortening
 * starts only when the parent gives less.
 */
#include "lumo/controls/Label.h"

#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "lumo/controls/TextFit.h"

namespace lumo {

Color resolveTextColor(const Theme& theme, const std::string& key, bool hasOverride, Color override) {
    return hasOverride ? override : theme.colorOr(key, 0xFFEBE0DC);
}

Label::Label(std::string text, float scale) : label(std::move(text)), scale(scale) {}

Label::~Label() = default;

Size Label::measure(Renderer& r, float, float) {
    Size s{r.measureText(scale, label.c_str()).w + 2.0f, lineHeight(scale)};
    return s;
}

void Label::layout(Renderer& r, const Rect& rect) {
    Widget::layout(r, rect);
    // The 2 pixels measure adds are room after the text, not part of it.
    const bool fits = r.measureText(scale, label.c_str()).w <= rect.w + 0.5f;
    shown_ = fits ? label : elideText(r, scale, label, rect.w);
    // Recorded even when the text fits, since shownText uses shown_ only while this equals the
    // label.
    fittedFrom_ = label;
    // A tooltip set by the caller is left alone. One set here is refreshed on each layout that
    // shortens, so it follows a changed label.
    if (!fits && (tooltip.empty() || ownTooltip_)) {
        tooltip = label;
        ownTooltip_ = true;
    } else if (fits && ownTooltip_) {
        tooltip.clear();
        ownTooltip_ = false;
    }
}

void Label::paint(Renderer& r, const Theme& theme) {
    const std::string& text = shownText();
    if (text.empty()) return;
    r.drawText(bounds.x, bounds.y + (bounds.h - lineHeight(scale)) / 2, scale,
               resolveTextColor(theme, colorKey, hasColorOverride, colorOverride), text.c_str());
}

int Label::role() { return RoleStaticText; }

std::string Label::text() { return label; }

Label* addLabel(Widget& parent, std::string text, float scale) {
    return static_cast<Label*>(parent.addChild(std::make_unique<Label>(std::move(text), scale)));
}

Label* addDimLabel(Widget& parent, std::string text, float scale) {
    Label* label = addLabel(parent, std::move(text), scale);
    label->colorKey = "textDim";
    return label;
}

} // namespace lumo
