#pragma once

#include "terminal/tabs/ITabContent.h"

#include <string>

namespace ovrin {

// What the tab manager needs of a swarm cluster tab, whose content lives above this library: which cluster it
// shows, and showing one alert of it when a swarm toast is clicked.
class ClusterTab : public ITabContent {
public:
    int kind() const override { return Swarm; }
    // The cluster definition id; one tab per id.
    virtual const std::string& clusterDefId() const = 0;
    // Shows the Alerts sub-tab with this alert highlighted and no severity filter.
    virtual void focusAlerts(const std::string& fingerprint) = 0;
};

} // namespace ovrin
