/*
 * Passes the tab interface's calls on to the one SFTP pane the tab owns, which is dereferenced
 * without a test and so must not be null.
 */
#include "sftp/ui/SftpTabContent.h"

#include "lumo/Widget.h"
#include "sftp/ui/SftpPaneContent.h"

namespace ovrin {

SftpTabContent::SftpTabContent(std::unique_ptr<SftpPaneContent> pane, std::string color)
    : color(std::move(color)), pane_(std::move(pane)) {}

// Defined here because unique_ptr needs the complete SftpPaneContent to delete it, and the header
// only forward-declares that type.
SftpTabContent::~SftpTabContent() = default;

std::string SftpTabContent::title() const { return pane_->title(); }

bool SftpTabContent::hasActiveSession() const { return pane_->isActive(); }

std::unique_ptr<lumo::Widget> SftpTabContent::build(TabHostContext& ctx) { return pane_->buildWidget(ctx); }

std::string SftpTabContent::sceneSignature() const { return pane_->sceneSignature(); }

void SftpTabContent::update(TabHostContext&) { pane_->update(); }

void SftpTabContent::sceneBuilt() { pane_->sceneBuilt(); }

void SftpTabContent::deactivate() { pane_->closeOverlay(); }

IPaneContent* SftpTabContent::singlePane() { return pane_.get(); }

} // namespace ovrin
