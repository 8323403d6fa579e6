#pragma once

#include "connections_ui/sidebar/ConnectionRef.h"

#include <functional>
#include <vector>

namespace ovrin {

// The multi-selection of the connections sidebar: a plain click selects one row and sets the anchor, Ctrl toggles
// a row and moves the anchor, Shift selects the visible rows between the anchor and the clicked row.
class ConnectionSelection final {
public:
    // order: every connection row now in the tree, top to bottom.
    void select(const ConnectionRef& ref, bool toggle, bool range, const std::vector<ConnectionRef>& order);
    bool contains(const ConnectionRef& ref) const;
    void remove(const ConnectionRef& ref);
    void retainIf(const std::function<bool(const ConnectionRef&)>& keep);
    std::vector<int32_t> selectedProfileIds() const;

    const std::vector<ConnectionRef>& refs() const { return refs_; }
    bool hasAnchor() const { return hasAnchor_; }
    const ConnectionRef& anchor() const { return anchor_; }

private:
    std::vector<ConnectionRef> refs_;
    ConnectionRef anchor_;
    bool hasAnchor_ = false;
};

} // namespace ovrin
