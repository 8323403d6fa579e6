/*
 * Draws one tree row and sorts mouse input into its callbacks. A press records its button and
 * modifier keys, and the click that follows consumes them, since onClick() receives no arguments.
 * Double clicks are timed on a clock that update() advances by the frame time, so they depend on
 * update() being called.
 */
#include "connections/ui/ConnRow.h"

#include "lumo/ColorText.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"

namespace ovrin {

namespace {

// Replaces the top eight bits, so alpha must stay within 0 to 255.
lumo::Color withAlpha(lumo::Color c, uint32_t alpha) { return (c & 0x00ffffffu) | (alpha << 24); }

void fillTriangle(lumo::Renderer& r, float x0, float y0, float x1, float y1, float x2, float y2, lumo::Color c) {
    std::vector<lumo::MeshVertex> v(3);
    v[0].x = x0, v[0].y = y0, v[0].color = c;
    v[1].x = x1, v[1].y = y1, v[1].color = c;
    v[2].x = x2, v[2].y = y2, v[2].color = c;
    r.fillMesh(v, {0, 1, 2});
}

} // namespace

ConnRow::ConnRow() { focusable = true; }
ConnRow::~ConnRow() = default;

// Fills the offered width, or takes 200 when none is offered. The height grows by 22 for the
// subtitle line.
lumo::Size ConnRow::measure(lumo::Renderer&, float availW, float) {
    return {availW > 0 ? availW : 200.0f, subtitle.empty() ? 31.9f : 53.9f};
}

void ConnRow::update(float dt) {
    clock += dt;
    lumo::Widget::update(dt);
}

bool ConnRow::onMouseDown(float x, float y, int button, bool shift, bool ctrl) {
    pressShift = shift;
    pressCtrl = ctrl;
    pressButton = button;
    // The context menu opens on the press itself; onClick() later drops any button other than 0.
    if (button == 1 && onContextMenu) onContextMenu(x, y);
    return true;
}

bool ConnRow::onMouseUp(float, float, int) { return false; }

void ConnRow::onClick() {
    const int button = pressButton;
    const bool shift = pressShift, ctrl = pressCtrl;
    pressButton = 0;
    pressShift = pressCtrl = false;
    if (button != 0) return;
    // lastClickTime starts at -10, so the very first click cannot count as a double. With clicks
    // at 1.0 and 1.3 s the first selects and the second only activates; a third at 1.6 s activates
    // again, because each primary click restarts the interval.
    const float d = clock - lastClickTime;
    lastClickTime = clock;
    if (d < kDoubleClickSeconds) {
        if (onActivate) onActivate();
    } else if (onSelect) {
        onSelect(ctrl, shift);
    }
}

std::string ConnRow::text() { return subtitle.empty() ? name : name + " — " + subtitle; }

void ConnRow::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    const auto& b = bounds;
    const lumo::Color accent = theme.colorOr("accent", 0xffcd7e60);
    if (selected || hovered) {
        r.fillRoundedRect(b.x + b.w / 2, b.y + b.h / 2, b.w, b.h, 5, withAlpha(accent, selected ? 0x40 : 0x1C),
                          withAlpha(accent, selected ? 0x40 : 0x1C));
    }
    float x = b.x + 6;
    // Half of the 31.9 single-line height, which keeps the arrow and marker level with the name
    // even when a subtitle makes the row taller.
    const float cy = b.y + 15.95f;
    if (isGroupHeader) {
        const lumo::Color dim = theme.colorOr("textDim", 0xffaa9a96);
        if (expanded) {
            fillTriangle(r, x, cy - 3.5f, x + 7, cy - 3.5f, x + 3.5f, cy + 3.5f, dim);
        } else {
            fillTriangle(r, x, cy - 3.5f, x + 7, cy, x, cy + 3.5f, dim);
        }
        x += 15;
    }
    const lumo::Color marker = lumo::parseHexColor(colorText.empty() ? "#808080" : colorText);
    if (isObjectStorage) {
        // The bucket: a lid over a body that narrows downwards.
        const float s = 0.85f, cx = x + 5;
        r.fillRoundedRect(cx, cy - 4.2f * s, 11.6f * s, 2.4f * s, 1.2f * s, marker, marker);
        std::vector<lumo::MeshVertex> v(4);
        const float px[4] = {cx - 4.8f * s, cx + 4.8f * s, cx + 3.4f * s, cx - 3.4f * s};
        const float py[4] = {cy - 2.6f * s, cy - 2.6f * s, cy + 5.2f * s, cy + 5.2f * s};
        for (int i = 0; i < 4; ++i) v[static_cast<size_t>(i)].x = px[i], v[static_cast<size_t>(i)].y = py[i],
                                    v[static_cast<size_t>(i)].color = marker;
        // Two triangles sharing the diagonal from corner 0 to corner 2 make up the four-sided
        // body.
        r.fillMesh(v, {0, 1, 2, 0, 2, 3});
        x += 18;
    } else {
        const float radius = isGroupHeader ? 5.0f : 4.0f;
        // The rectangle is placed by its centre, and a corner radius of half its side turns it
        // into a circle.
        r.fillRoundedRect(x + radius, cy, 2 * radius, 2 * radius, radius, marker, marker);
        x += 2 * radius + 8;
    }
    std::string first = name;
    // A negative count means no count is shown; zero is shown as "(0)".
    if (count >= 0) first += " (" + std::to_string(count) + ")";
    r.drawText(x, b.y + 4, 1.3f, theme.colorOr("text", 0xfff2e5e2), first.c_str());
    if (!subtitle.empty()) r.drawText(x, b.y + 27.9f, 1.0f, theme.colorOr("textDim", 0xffa0908c), subtitle.c_str());
}

std::string authMethodLabel(const std::string& method) {
    if (method == "key") return "Key";
    if (method == "password") return "Password";
    if (method == "key_passphrase") return "Key + Passphrase";
    if (method == "agent") return "Agent";
    return method;
}

} // namespace ovrin
