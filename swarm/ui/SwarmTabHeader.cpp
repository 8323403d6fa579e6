#include "swarm/ui/SwarmTabContent.h"

#include "lumo/Box.h"

namespace ovrin {

std::unique_ptr<lumo::Widget> SwarmTabContent::buildHeader() { return std::make_unique<lumo::Box>(); }
std::unique_ptr<lumo::Widget> SwarmTabContent::buildNotices() { return nullptr; }
int classifyPollFailure(const std::string&, const swarm::SwarmSnapshot*) { return 0; }
std::string pollFailureTitle(int) { return {}; }
std::string pollFailureExplanation(int) { return {}; }
std::string silenceBannerText(int64_t) { return {}; }

} // namespace ovrin
