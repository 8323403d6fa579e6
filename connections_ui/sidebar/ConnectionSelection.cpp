/*
 * Keeps the selected rows as a list plus an anchor, the row from which a later range is measured.
 * select() tests toggle before range, so Ctrl together with Shift toggles. remove() and retainIf()
 * also give up the anchor when its row goes, after which a range click acts like a plain one.
 */
#include "connections_ui/sidebar/ConnectionSelection.h"

#include <algorithm>

namespace ovrin {

void ConnectionSelection::select(const ConnectionRef& ref, bool toggle, bool range,
                                 const std::vector<ConnectionRef>& order) {
    if (toggle) {
        auto it = std::find(refs_.begin(), refs_.end(), ref);
        if (it != refs_.end()) {
            refs_.erase(it);
        } else {
            refs_.push_back(ref);
        }
        anchor_ = ref;
        hasAnchor_ = true;
        return;
    }
    if (range && hasAnchor_) {
        auto a = std::find(order.begin(), order.end(), anchor_);
        auto b = std::find(order.begin(), order.end(), ref);
        if (a == order.end() || b == order.end()) return;
        // Swapping lets a range run upwards: with rows A, B, C, D, the anchor on D and a click on
        // B, refs_ becomes B, C, D. The anchor stays on D, so the next range is measured from
        // there again.
        if (b < a) std::swap(a, b);
        refs_.assign(a, b + 1);
        return;
    }
    refs_ = {ref};
    anchor_ = ref;
    hasAnchor_ = true;
}

bool ConnectionSelection::contains(const ConnectionRef& ref) const {
    return std::find(refs_.begin(), refs_.end(), ref) != refs_.end();
}

void ConnectionSelection::remove(const ConnectionRef& ref) {
    std::erase(refs_, ref);
    if (hasAnchor_ && anchor_ == ref) hasAnchor_ = false;
}

void ConnectionSelection::retainIf(const std::function<bool(const ConnectionRef&)>& keep) {
    std::erase_if(refs_, [&](const ConnectionRef& r) { return !keep(r); });
    if (hasAnchor_ && !keep(anchor_)) hasAnchor_ = false;
}

std::vector<int32_t> ConnectionSelection::selectedProfileIds() const {
    std::vector<int32_t> ids;
    for (const auto& r : refs_) {
        if (r.kind == ConnectionRef::Profile) ids.push_back(r.id);
    }
    return ids;
}

} // namespace ovrin
