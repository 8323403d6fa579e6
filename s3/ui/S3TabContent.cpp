/*
 * Adapts one object browser pane to the tab interface by forwarding nearly every call to it. The
 * pane must not be null, as it is used without a check.
 */
#include "s3/ui/S3TabContent.h"

#include "lumo/Widget.h"
#include "s3/ui/S3PaneContent.h"

namespace ovrin {

S3TabContent::S3TabContent(std::unique_ptr<S3PaneContent> pane, std::string color)
    : color(std::move(color)), pane_(std::move(pane)) {}

// Defined here because the header only forward-declares S3PaneContent, and unique_ptr needs the
// complete type to delete it.
S3TabContent::~S3TabContent() = default;

std::string S3TabContent::title() const { return pane_->title(); }

bool S3TabContent::hasActiveSession() const {
    return pane_->activeTransferCount() >= 1 || pane_->hasBulkOperation();
}

std::unique_ptr<lumo::Widget> S3TabContent::build(TabHostContext& ctx) { return pane_->build(ctx); }

std::string S3TabContent::sceneSignature() const { return pane_->sceneSignature(); }

void S3TabContent::update(TabHostContext& ctx) { pane_->update(ctx); }

void S3TabContent::resetScene() { pane_->closeOverlays(); }

int S3TabContent::connectionId() const { return pane_->connection.id; }

// Before the pane has started, this gives the place it is set to open: an explicit location first,
// then the default bucket, "photos" becoming "photos/".
std::string S3TabContent::locationText() const {
    const S3PaneContent& p = *pane_;
    if (p.started) return p.model.location;
    if (p.hasInitialLocation) return p.initialLocation;
    if (!p.connection.defaultBucket.empty()) return p.connection.defaultBucket + "/";
    return {};
}

void S3TabContent::setInitialLocation(std::string location) {
    pane_->initialLocation = S3BrowserModel::parseLocation(std::move(location));
    // A separate flag, because an empty location is a valid choice and must still win over the
    // default bucket.
    pane_->hasInitialLocation = true;
}

void S3TabContent::cancelPendingTransfers() { pane_->cancelPendingTransfers(); }

void S3TabContent::detachHost() { pane_->detachHost(); }

} // namespace ovrin
