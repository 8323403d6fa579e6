/*
 * Draws one sidebar row and turns mouse input into select, activate and context-menu callbacks.
 * Painting moves an x cursor from left to right past the group arrow and the marker, and the texts
 * get the room that remains. For input, onMouseDown records the button and modifiers, and onClick
 * consumes them to choose the callback.
 */
#include "connections_ui/sidebar/ConnRow.h"

#include "lumo/ColorText.h"
#include "lumo/Context.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "lumo/controls/TextFit.h"

namespace ovrin {

namespace {
// The dot of a row whose profile has no colour of its own.
constexpr const char* kNoColour = "#808080";
constexpr lumo::Color kConnectedColour = 0xff50c850;
} // namespace

ConnRow::ConnRow() { focusable = true; }

ConnRow::~ConnRow() = default;

lumo::Size ConnRow::measure(lumo::Renderer&, float availW, float) {
    return lumo::Size{availW > 0 ? availW : 200, subtitle.empty() ? 31.9f : 53.9f};
}

void ConnRow::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    const lumo::Rect& b = bounds;
    const lumo::Color accent = theme.colorOr("accent", 0xFFCD7E60);
    if (selected || hovered) {
        const lumo::Color bg = lumo::withAlpha(accent, selected ? 0x40 : 0x1C);
        // The renderer takes a rounded rectangle by its centre, hence the half sizes added here.
        r.fillRoundedRect(b.x + b.w / 2, b.y + b.h / 2, b.w, b.h, 5, bg, bg);
    }
    float x = b.x + 6;
    // Half of the one-line height, so arrow and marker stay level with the name when a subtitle
    // makes the row taller.
    const float cy = b.y + 15.95f;
    if (isGroupHeader) {
        const lumo::Color dim = theme.colorOr("textDim", 0xFFAA9A96);
        std::vector<lumo::MeshVertex> v;
        if (expanded) {
            v = {{x, cy - 3.5f, dim}, {x + 7, cy - 3.5f, dim}, {x + 3.5f, cy + 3.5f, dim}};
        } else {
            v = {{x, cy - 3.5f, dim}, {x + 7, cy, dim}, {x, cy + 3.5f, dim}};
        }
        r.fillMesh(v, {0, 1, 2});
        x += 15;
    }
    const lumo::Color marker = lumo::parseHexColor(colorText.empty() ? kNoColour : colorText);
    if (isObjectStorage) {
        paintBucketIcon(r, x + 5, cy, marker, 0.85f);
        x += 18;
    } else {
        const float radius = isGroupHeader ? 5.0f : 4.0f;
        if (connected && !isGroupHeader) {
            // Lit: a ring in the theme's success colour around the dot, and the dot itself in that colour unless
            // the profile has a colour of its own.
            const lumo::Color lit = theme.colorOr("success", kConnectedColour);
            const lumo::Color ring = lumo::withAlpha(lit, 0x70);
            r.fillRoundedRect(x + radius, cy, 2 * radius + 6, 2 * radius + 6, radius + 3, ring, ring);
            // The default grey spelled out in the profile counts as no colour, so such a dot
            // lights up too.
            const lumo::Color dot = colorText.empty() || colorText == kNoColour ? lit : marker;
            r.fillRoundedRect(x + radius, cy, 2 * radius, 2 * radius, radius, dot, dot);
        } else {
            r.fillRoundedRect(x + radius, cy, 2 * radius, 2 * radius, radius, marker, marker);
        }
        x += 2 * radius + 8;
    }
    std::string first = name;
    // A negative count means no count is shown; zero still appears as "(0)".
    if (count >= 0) first += " (" + std::to_string(count) + ")";
    // A narrow sidebar shortens the texts; the row's tooltip has the whole of them.
    const float room = b.x + b.w - x - 6;
    first = lumo::elideText(r, 1.3f, first, room);
    if (!first.empty()) r.drawText(x, b.y + 4, 1.3f, theme.colorOr("text", 0xFFF2E5E2), first.c_str());
    const std::string second = lumo::elideText(r, 1.0f, subtitle, room);
    if (!second.empty()) r.drawText(x, b.y + 27.9f, 1.0f, theme.colorOr("textDim", 0xFFA0908C), second.c_str());
}

bool ConnRow::onMouseDown(float x, float y, int button, bool shift, bool ctrl) {
    pressShift = shift;
    pressCtrl = ctrl;
    pressButton = button;
    // The context menu opens on the press, and onClick later ignores this button.
    if (button == 1 && onContextMenu) onContextMenu(x, y);
    return true;
}

void ConnRow::onClick() {
    const int button = pressButton;
    const bool shift = pressShift, ctrl = pressCtrl;
    // Clearing the press state makes a click that arrives without a mouse press count as a plain
    // left click, not as a repeat of the last button and modifiers.
    pressButton = 0;
    pressShift = pressCtrl = false;
    if (button != 0) return;
    // The first click of a double click still selects; the second activates instead of selecting
    // again. The fixed 0, 0 keeps the pointer's position out of the count.
    if (clicks.press(lumo::Context::now(), 0, 0) == 2) {
        if (onActivate) onActivate();
    } else if (onSelect) {
        onSelect(ctrl, shift);
    }
}

int ConnRow::role() { return lumo::RoleButton; }

std::string ConnRow::text() { return subtitle.empty() ? name : name + " \u2014 " + subtitle; }

void paintBucketIcon(lumo::Renderer& r, float cx, float cy, lumo::Color color, float s) {
    r.fillRoundedRect(cx, cy - 4.2f * s, 11.6f * s, 2.4f * s, 1.2f * s, color, color);
    const std::vector<lumo::MeshVertex> body{{cx - 4.8f * s, cy - 2.6f * s, color},
                                             {cx + 4.8f * s, cy - 2.6f * s, color},
                                             {cx + 3.4f * s, cy + 5.2f * s, color},
                                             {cx - 3.4f * s, cy + 5.2f * s, color}};
    // The tapering body is a quad split along its 0-2 diagonal into two triangles; the vertex
    // order above must match these indices.
    r.fillMesh(body, {0, 1, 2, 0, 2, 3});
}

std::string authMethodLabel(const std::string& method) {
    if (method == "key") return "Key";
    if (method == "password") return "Password";
    if (method == "key_passphrase") return "Key + Passphrase";
    if (method == "agent") return "Agent";
    // An unknown method is shown as stored, so a new one stays visible before it has a label.
    return method;
}

} // namespace ovrin
