#pragma once

#include "lumo/Color.h"
#include "lumo/Renderer.h"
#include "lumo/Widget.h"
#include "lumo/controls/Spring.h"

#include <functional>
#include <string>

namespace lumo {
class Button;
}

// The plug-in manager's own small widgets; not the toolkit's icon button or dot of the same names.
namespace ovrin::manager {

// A filled circle.
class Dot : public lumo::Widget {
public:
    Dot(lumo::Color color, float radius);
    ~Dot() override;
    lumo::Color color;
    float radius;
    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
};

// A square button drawing one icon painter; its tooltip is its text.
class IconButton : public lumo::Widget {
public:
    IconButton();
    ~IconButton() override;
    lumo::IconPainter painter;
    std::function<void()> onClickAction;
    float size = 30;
    lumo::Spring press;
    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void update(float dt) override;
    // While the press spring moves: without frames the body would stay half dark after a release.
    bool isAnimating() override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
    void onClick() override;
    int role() override;
    std::string text() override;
};

// One row of the installed list or the catalogue: status dot, title, update badge.
class PluginRow : public lumo::Widget {
public:
    PluginRow();
    ~PluginRow() override;
    std::string title;
    lumo::Color dotColor = lumo::rgba(0x80, 0x80, 0x80);
    bool showDot = true;
    bool selected = false;
    bool dimmed = false;
    bool updateBadge = false;
    float textScale = 1.1f;
    std::function<void()> onClickAction;
    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
    void onClick() override;
    int role() override;
    std::string text() override;
};

// Fixed colours of the manager.
inline constexpr lumo::Color kRed = lumo::rgba(0xDC, 0x3C, 0x3C);
inline constexpr lumo::Color kAmber = lumo::rgba(0xDC, 0xB4, 0x28);
inline constexpr lumo::Color kGreen = lumo::rgba(0x50, 0xC8, 0x50);
inline constexpr lumo::Color kGrey = lumo::rgba(0x80, 0x80, 0x80);
inline constexpr lumo::Color kOrange = lumo::rgba(0xEB, 0x99, 0x2E);
inline constexpr lumo::Color kConfirmOrange = lumo::rgba(0xDC, 0x8C, 0x28);

// Appends an IconButton of size 30 without painter or action; the caller sets them and the tooltip.
IconButton* addIconButton(lumo::Widget& parent);
// A button with text scale 1.1 and padding 10 x 5.
lumo::Button* addCompactButton(lumo::Widget& parent, std::string text, std::function<void()> onClick);

} // namespace ovrin::manager
