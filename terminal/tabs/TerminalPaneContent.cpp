#include "terminal/tabs/TerminalPaneContent.h"

#include "terminal/tabs/TerminalPane.h"

namespace ovrin {

TerminalPaneContent::TerminalPaneContent(std::unique_ptr<TerminalPane> p) : pane(std::move(p)) {}
TerminalPaneContent::~TerminalPaneContent() = default;

uint32_t TerminalPaneContent::paneId() const { return pane ? pane->paneId : 0; }
int TerminalPaneContent::profileId() const { return pane ? pane->profileId : 0; }
bool TerminalPaneContent::isActive() const { return pane && pane->connected; }

} // namespace ovrin
