#pragma once

#include "lumo/Widget.h"

namespace ovrin::test {

// The first widget of type T in the tree under `w` (itself included), depth first; null when there is none.
template <class T>
T* findWidget(lumo::Widget* w) {
    if (auto* t = dynamic_cast<T*>(w)) return t;
    for (auto& c : w->children)
        if (T* found = findWidget<T>(c.get())) return found;
    return nullptr;
}

} // namespace ovrin::test
