#pragma once

#include "lumo/Color.h"
#include "lumo/MultiClick.h"
#include "lumo/Widget.h"

#include <functional>
#include <string>

namespace ovrin {

// One row of the connections tree: a group header (triangle, dot, name and count), an SSH profile (dot, name,
// user and host) or an object-storage connection (bucket, name, endpoint host). It turns input into three
// callbacks: a single primary click selects, a second primary click within 0.4 s (by the events' own times) activates, and a
// secondary press opens the context menu at once.
class ConnRow final : public lumo::Widget {
public:
    ConnRow();
    ~ConnRow() override;

    std::string name;
    std::string subtitle;
    std::string colorText;
    bool isGroupHeader = false;
    bool expanded = true;
    bool selected = false;
    // A profile with a connected session: its dot is lit.
    bool connected = false;
    bool isObjectStorage = false;
    int count = -1;
    std::function<void(bool ctrl, bool shift)> onSelect;
    std::function<void()> onActivate;
    std::function<void(float x, float y)> onContextMenu;
    bool pressShift = false;
    bool pressCtrl = false;
    lumo::MultiClick clicks;
    int pressButton = 0;

    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
    bool onMouseDown(float x, float y, int button, bool shift, bool ctrl) override;
    void onClick() override;
    int role() override;
    std::string text() override;
};

// The bucket pictogram of object-storage rows and tabs, centred on (cx, cy).
void paintBucketIcon(lumo::Renderer& r, float cx, float cy, lumo::Color color, float scale);

// "key" → "Key", "password" → "Password", "key_passphrase" → "Key + Passphrase", "agent" → "Agent"; other
// texts unchanged.
std::string authMethodLabel(const std::string& method);

} // namespace ovrin
