/*
 * Sets the overlay flags that make a layer input-transparent, and counts live instances from
 * construction to destruction.
 */
#include "shell/PassThroughOverlay.h"

namespace ovrin {

namespace {
int s_live = 0;
} // namespace

PassThroughOverlay::PassThroughOverlay() {
    capturesInput = true;
    passThrough = true;
    scrim = false;
    closeOnOutsideClick = false;
    closeOnEscape = false;
    ++s_live;
}

PassThroughOverlay::~PassThroughOverlay() { --s_live; }

int PassThroughOverlay::liveCount() { return s_live; }

} // namespace ovrin
