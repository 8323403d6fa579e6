/*
 * Keeps one index into a list of strings and lets a popup menu or the arrow keys change it. A
 * click goes through openMenu, whose rows call choose, and onKey calls choose directly, so
 * onChange fires from that single place; selectByValue writes the index without it. Painting and
 * text ask hasSelection first, so an index left out of range, say by a shorter list, shows the
 * placeholder instead of reading past the end.
 */
#include "lumo/controls/Combo.h"

#include "lumo/Context.h"
#include "lumo/InputEvent.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "lumo/controls/InputFrame.h"
#include "lumo/controls/Menu.h"

#include <algorithm>

namespace lumo {

Combo::Combo(std::vector<std::string> options, int selected) : options(std::move(options)), selected(selected) {
    focusable = true;
}

Combo::~Combo() = default;

bool Combo::hasSelection() const { return selected >= 0 && static_cast<size_t>(selected) < options.size(); }

const std::string& Combo::selectedText() const {
    static const std::string kEmpty;
    return hasSelection() ? options[static_cast<size_t>(selected)] : kEmpty;
}

bool Combo::selectByValue(const std::string& value) {
    const auto it = std::find(options.begin(), options.end(), value);
    if (it == options.end()) return false;
    selected = static_cast<int>(it - options.begin());
    return true;
}

// Choosing the current index again is silent. The index is stored before the callback runs, so an
// onChange that reads the Combo sees the new selection.
void Combo::choose(int index) {
    if (index == selected) return;
    selected = index;
    if (onChange) onChange(selected, selectedText());
}

Size Combo::measure(Renderer& r, float, float) {
    float widest = r.measureText(scale, placeholder.c_str()).w;
    for (const auto& o : options) widest = std::max(widest, r.measureText(scale, o.c_str()).w);
    // Text starts 10 pixels in and paint's clip ends 26 before the right edge, so 38 extra pixels
    // leave the widest string 2 to spare.
    return Size{widest + 38, lineHeight(scale) + 14};
}

void Combo::paint(Renderer& r, const Theme& theme) {
    const float x = bounds.x, y = bounds.y, w = bounds.w, h = bounds.h;
    const float cy = y + h / 2;
    paintInputFrame(r, theme, bounds, theme.metricOr("radius", 8), theme.colorOr("surface", 0xFF3E2B28), focused,
                    hovered);
    r.pushClip(Rect{x + 2, y + 2, w - 28, h - 4});
    const float textY = y + (h - lineHeight(scale)) / 2;
    if (hasSelection())
        r.drawText(x + 10, textY, scale, theme.colorOr("text", 0xFFF2E5E2), selectedText().c_str());
    else
        r.drawText(x + 10, textY, scale, theme.colorOr("textDim", 0xFFA0908C), placeholder.c_str());
    r.popClip();
    const float ax = x + w - 14, ay = cy + 1;
    const Color arrow = theme.colorOr("textDim", 0xFFAA9A96);
    r.fillMesh({{ax - 4, ay - 2.4f, arrow}, {ax + 4, ay - 2.4f, arrow}, {ax, ay + 2.4f, arrow}}, {0, 1, 2});
}

void Combo::onClick() { openMenu(); }

bool Combo::onKey(int key, bool, bool, bool) {
    if ((key != KeyUp && key != KeyDown) || options.empty()) return false;
    const int last = static_cast<int>(options.size()) - 1;
    // With nothing selected either key picks the first option. At the ends the clamp holds: Down
    // on index 4 of 5 gives 4 again, choose reports nothing, and the key still counts as handled.
    const int next = !hasSelection() ? 0 : std::clamp(selected + (key == KeyUp ? -1 : 1), 0, last);
    choose(next);
    return true;
}

void Combo::openMenu() {
    Context* ctx = Context::current();
    if (!ctx || options.empty()) return;
    auto menu = makeMenu();
    menu->anchorX = bounds.x;
    menu->anchorY = bounds.y + bounds.h + 4;
    menu->minWidth = bounds.w;
    for (size_t i = 0; i < options.size(); ++i) {
        const int index = static_cast<int>(i);
        menu->addItem(options[i], [this, index] { choose(index); });
    }
    ctx->addLayer(std::move(menu));
}

int Combo::role() { return RoleButton; }

// A selected option that is an empty string also falls back to the placeholder here, although
// paint draws it as blank.
std::string Combo::text() { return hasSelection() && !selectedText().empty() ? selectedText() : placeholder; }

Combo* addCombo(Widget& parent, std::vector<std::string> options, int selected) {
    return static_cast<Combo*>(parent.addChild(std::make_unique<Combo>(std::move(options), selected)));
}

} // namespace lumo
