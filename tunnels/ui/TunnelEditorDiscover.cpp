#include "tunnels/ui/TunnelEditor.h"

#include "lumo/Box.h"
#include "tunnels/PortDiscovery.h"

// The listening-port picker of the tunnel editor. Placeholder bodies until the picker lands.

namespace ovrin {

bool isLoopbackListener(const port_discovery::Listener&) { return false; }

ListenerRow::ListenerRow() = default;
ListenerRow::~ListenerRow() = default;
lumo::Size ListenerRow::measure(lumo::Renderer&, float availW, float) { return {availW > 0 ? availW : 460, 29.95f}; }
void ListenerRow::update(float dt) {
    clock += dt;
    lumo::Widget::update(dt);
}
void ListenerRow::paint(lumo::Renderer&, const lumo::Theme&) {}
bool ListenerRow::onMouseDown(float, float, int button, bool, bool) {
    pressedButton = button;
    return true;
}
void ListenerRow::onClick() {}

void TunnelEditor::openDiscoverOverlay() {}
std::unique_ptr<lumo::Widget> TunnelEditor::buildDiscoverContent() { return std::make_unique<lumo::Widget>(); }
void TunnelEditor::useSelected() {}
void TunnelEditor::pollDiscovery() {}

} // namespace ovrin
