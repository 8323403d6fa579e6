// The service detail pane of the Services sub-tab: name, replicas, pinned history and the service's facts.
#include "swarm/ui/SwarmTabContent.h"

#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/Sparkline.h"
#include "swarm/engine/SwarmManager.h"
#include "swarm/engine/SwarmMetrics.h"
#include "swarm/engine/SwarmStore.h"
#include "swarm/ui/SwarmServiceHealth.h"

namespace ovrin {

namespace {

// Two hours in milliseconds (2 × 3600 × 1000), subtracted from the current time to give the start
// of the history query.
constexpr int64_t kHistoryWindowMs = 7'200'000;
constexpr int32_t kHistoryPoints = 120;

// Joins the ports as published:target/protocol, so 8080 to 80 and 8443 to 443 over tcp read
// "8080:80/tcp, 8443:443/tcp". A service without ports gives an empty string. Each entry adds at
// least a colon and a slash, so an empty text reliably means that no separator is needed yet.
std::string portsText(const swarm::SwarmService& service) {
    std::string text;
    for (const auto& port : service.ports) {
        if (!text.empty()) {
            text += ", ";
        }
        text += std::to_string(port.publishedPort) + ":" + std::to_string(port.targetPort) + "/" + port.protocol;
    }
    return text;
}

// The history of a pinned service: a sparkline once two points are recorded.
void addReplicaHistory(lumo::Widget& pane, const swarm::SwarmManager& manager, const std::string& clusterId,
                       const swarm::SwarmService& service) {
    // The store may be null, so it is tested before its first use. The same key looks up the pin
    // and the recorded series. Without a store or a pin the pane gets no history section at all,
    // not even a heading.
    swarm::SwarmStore* store = manager.store();
    const std::string key = swarm::serviceKey(service);
    if (!store || manager.pinnedServices(clusterId).count(key) == 0) {
        return;
    }
    std::vector<double> values;
    for (const auto& point :
         store->metricSeries(clusterId, "running_replicas", key, nowMillis() - kHistoryWindowMs, kHistoryPoints)) {
        values.push_back(point.value);
    }
    // The test counts what this query returned, not how long the service has been pinned; a line
    // needs at least two points.
    if (values.size() < 2) {
        lumo::addDimLabel(pane, "Recording replica history…", 0.95f);
        return;
    }
    lumo::addDimLabel(pane, "REPLICAS OVER TIME", 0.85f);
    auto sparkline = std::make_unique<lumo::Sparkline>();
    sparkline->values = std::move(values);
    sparkline->height = 28;
    sparkline->lineColor = lumo::rgba(0x56, 0xb0, 0x74);
    sparkline->thickness = 1.0f;
    sparkline->hitTestable = false;
    pane.addChild(std::move(sparkline));
}

} // namespace

std::unique_ptr<lumo::Widget> SwarmTabContent::buildDetail() {
    auto pane = lumo::makeBox();
    pane->gap = 8;
    // Width class 0 gives the pane a fixed column of 300; the other classes let it stretch. Class
    // 1 also gets a way back, because there the detail takes the place of the list.
    if (view.widthClass == 0) {
        pane->width = 300;
        pane->flex = 0;
    } else {
        pane->flex = 1;
    }
    if (view.widthClass == 1) {
        lumo::addButton(*pane, "‹ Services", [this] { leaveDetail(); });
    }

    // Null in three cases: no snapshot yet, nothing selected, or a selected id that the snapshot
    // no longer holds. The pointer serves only while the pane is being built; the callbacks below
    // capture `this` and not the service.
    const swarm::SwarmService* service =
        snapshot && !view.selectedServiceId.empty() ? findService(*snapshot, view.selectedServiceId) : nullptr;
    if (!service) {
        auto* hint = lumo::addParagraph(*pane, "Select a service to see its detail.", 1.05f);
        hint->colorKey = "textDim";
        lumo::addWidget(*pane)->flex = 1;
        return pane;
    }

    lumo::addLabel(*pane, service->name, 1.3f);

    // The tree's counts beside the list; in the middle layout's detail mode, where no tree is built, the
    // snapshot's own counts rather than zeros.
    const swarm::ReplicaCounts counts = replicaCountsFor(service->id);
    auto bar = std::make_unique<ReplicaBar>();
    bar->counts = counts;
    // The pane owns the bar and replicaBar merely points at it, so the pointer is good only as
    // long as this widget tree lives.
    replicaBar = static_cast<ReplicaBar*>(pane->addChild(std::move(bar)));

    auto* live = addSwarmLiveText(*pane);
    live->scale = 1.05f;
    live->colorFn = [](const lumo::Theme& theme) { return themeTextDimColor(theme); };
    // A callback instead of a fixed string, so the summary can change without rebuilding the pane.
    live->textFn = [this] { return replicaSummaryText(); };

    if (manager) {
        addReplicaHistory(*pane, *manager, clusterId, *service);
    }

    // Cuts a pinned digest: "nginx:1.25@sha256:ab12" shows as "nginx:1.25". Without an '@', find
    // gives npos and substr keeps the whole text.
    addCaptionedText(*pane, "IMAGE", service->image.substr(0, service->image.find('@')));
    addCaptionedText(*pane, "STACK", service->stack.empty() ? "(none)" : service->stack);
    addCaptionedText(*pane, "MODE", service->mode == swarm::ServiceMode::Global ? "global" : "replicated");
    addCaptionedText(*pane, "PORTS", portsText(*service));
    // The update rows appear only once the service has an update state. An empty message falls
    // back to the health name, worked out from the same counts as the bar above so that the two
    // agree.
    if (service->updateState != swarm::UpdateState::None) {
        addCaptionedText(*pane, "UPDATE",
                         service->updateMessage.empty()
                             ? serviceHealthName(serviceHealthClass(*service, counts))
                             : service->updateMessage);
        addCaptionedText(*pane, "UPDATE STARTED", service->updateStartedAt);
    }
    addCaptionedText(*pane, "UPDATED", service->updatedAt);
    lumo::addWidget(*pane)->flex = 1;
    return pane;
}

} // namespace ovrin
