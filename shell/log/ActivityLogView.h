#pragma once

#include "lumo/LumoHost.h"

namespace ovrin {

class ActivityLogContent;

// The activity log as a hosted view ("activity-log"), around the same content the shell's pane shows: for a
// window that wants the log in a dialog of its own. The content outlives the view.
class ActivityLogView final : public lumo::LumoHost {
public:
    explicit ActivityLogView(ActivityLogContent& content);
    ~ActivityLogView() override;

    std::unique_ptr<lumo::Widget> buildScene() override;
    void update() override;

private:
    ActivityLogContent& content_;
};

} // namespace ovrin
