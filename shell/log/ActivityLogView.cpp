/*
 * Forwards the hosted view's hooks to the content it shares: building a scene makes the content's
 * widgets, and each update refreshes its rows.
 */
#include "shell/log/ActivityLogView.h"

#include "shell/log/ActivityLogContent.h"

namespace ovrin {

ActivityLogView::ActivityLogView(ActivityLogContent& content)
    : lumo::LumoHost("activity-log", "Activity Log", 0), content_(content) {}

ActivityLogView::~ActivityLogView() = default;

std::unique_ptr<lumo::Widget> ActivityLogView::buildScene() { return content_.build(context()); }

void ActivityLogView::update() { content_.refresh(); }

} // namespace ovrin
