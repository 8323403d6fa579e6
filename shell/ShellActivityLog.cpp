// The shell's activity-log pane: the log's widgets under the sidebar and the tab area, shown while
// `activityLogVisible` holds; hidden, the pane gives its height to the split above it.
#include "shell/AppShell.h"

#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/controls/PlaceholderPane.h"
#include "shell/log/ActivityLogContent.h"

namespace ovrin {

void AppShell::setActivityLog(ActivityLogContent* log) {
    activityLog_ = log;
    activityLogDirty_ = true;
}

std::unique_ptr<lumo::Widget> AppShell::buildActivityLogPane() {
    auto host = lumo::makeBox();
    host->flex = 1;
    host->visible = activityLogVisible;
    activityLogHost_ = host.get();
    fillActivityLogPane();
    return host;
}

void AppShell::fillActivityLogPane() {
    activityLogDirty_ = false;
    std::unique_ptr<lumo::Widget> content;
    if (activityLog_) {
        content = activityLog_->build(context_);
    } else {
        content = std::make_unique<PlaceholderPane>("Activity Log", 0xff221a18);
    }
    content->flex = 1;
    activityLogHost_->addChild(std::move(content));
}

void AppShell::activityLogPreFrame() {
    if (!activityLogHost_) return;
    if (activityLogHost_->visible != activityLogVisible) {
        // Whatever of the log held the keyboard or the pointer lets go before it disappears.
        if (!activityLogVisible) context_.forgetWidget(activityLogHost_);
        activityLogHost_->visible = activityLogVisible;
    }
    // Never under a press or a drag: the widget holding the pointer would be destroyed under it.
    if (activityLogDirty_ && !context_.captured()) {
        context_.clearChildren(*activityLogHost_);
        fillActivityLogPane();
    }
    if (activityLog_) activityLog_->refresh();
}

} // namespace ovrin
