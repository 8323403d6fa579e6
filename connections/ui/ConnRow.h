#pragma once

#include "lumo/Widget.h"

#include <functional>
#include <string>

namespace ovrin {

// One row of the connections tree: a group header, an SSH profile or an object-storage connection. Turns input
// into select (a primary click), activate (a primary click within 0.4 s of frame time of the previous one) and
// context-menu (a secondary press) callbacks.
class ConnRow final : public lumo::Widget {
public:
    static constexpr float kDoubleClickSeconds = 0.4f;

    ConnRow();
    ~ConnRow() override;

    std::string name;
    std::string subtitle;
    std::string colorText;
    bool isGroupHeader = false;
    bool expanded = true;
    bool selected = false;
    bool isObjectStorage = false;
    int32_t count = -1;
    std::function<void(bool ctrl, bool shift)> onSelect;
    std::function<void()> onActivate;
    std::function<void(float x, float y)> onContextMenu;
    bool pressShift = false;
    bool pressCtrl = false;
    float clock = 0;
    float lastClickTime = -10.0f;
    int32_t pressButton = 0;

    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void update(float dt) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
    bool onMouseDown(float x, float y, int button, bool shift, bool ctrl) override;
    bool onMouseUp(float x, float y, int button) override;
    void onClick() override;
    int role() override { return lumo::RoleButton; }
    std::string text() override;
};

// "key" -> "Key", "password" -> "Password", "key_passphrase" -> "Key + Passphrase", "agent" -> "Agent"; any other
// text unchanged.
std::string authMethodLabel(const std::string& method);

} // namespace ovrin
