#include "tunnels/ui/TunnelsView.h"

#include "lumo/Box.h"
#include "tunnels/ui/TunnelPopover.h"
#include "tunnels/TunnelManager.h"

namespace ovrin {

TunnelsView::TunnelsView(TunnelManager& tunnels, CommandRegistry& commands)
    : tunnels_(tunnels), commands_(commands), editor_(tunnels), popover_(std::make_unique<TunnelPopover>(tunnels)) {}
TunnelsView::~TunnelsView() = default;
std::string TunnelsView::title() { return "Tunnels"; }
std::unique_ptr<lumo::Widget> TunnelsView::buildContent(lumo::Context& context) {
    context_ = &context;
    return lumo::makeBox();
}
void TunnelsView::update(lumo::Context& context) { context_ = &context; }
bool TunnelsView::takeDirty() { return std::exchange(dirty_, false); }
void TunnelsView::openDeleteConfirm(int32_t, int32_t) {}
std::string TunnelsView::sceneSignature() const { return {}; }

} // namespace ovrin
