#pragma once

#include "lumo/controls/Overlay.h"

namespace ovrin {

// A layer that takes input only inside its panel and lets the rest of the window work as if it were not there:
// no scrim, not closed by an outside click or Escape. Toasts and the power statistics card live in these; the
// shell counts them so it can tell a window covered only by such layers from one under a real dialog.
class PassThroughOverlay : public lumo::Overlay {
public:
    PassThroughOverlay();
    ~PassThroughOverlay() override;
    PassThroughOverlay(const PassThroughOverlay&) = delete;
    PassThroughOverlay& operator=(const PassThroughOverlay&) = delete;

    // How many exist right now, open or closing. UI thread only.
    static int liveCount();
};

} // namespace ovrin
