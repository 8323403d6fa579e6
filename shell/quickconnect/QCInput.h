#pragma once

#include "lumo/text/TextField.h"

#include <functional>

namespace ovrin {

// Quick connect's target field: Up and Down move the highlight through the history below.
class QCInput final : public lumo::TextField {
public:
    QCInput();
    ~QCInput() override;

    std::function<void(int step)> onMove;

    bool onKey(int key, bool shift, bool ctrl, bool alt) override;
};

} // namespace ovrin
