#include "s3/ui/S3PaneContent.h"

namespace ovrin {

void S3PaneContent::openPreview(const remotefs::RemoteEntry&) {}

void S3PaneContent::onPreviewResult(remotefs::Result<RemotePreview>, uint64_t) {}

void S3PaneContent::showPreview(RemotePreview&&) {}

void S3PaneContent::openTextPreview(std::string) {}

void S3PaneContent::openImagePreview() {}

void S3PaneContent::openArchivePreview(const ArchiveListing&, bool) {}

void S3PaneContent::openNoPreview(const std::string&) {}

void S3PaneContent::addPreviewActions(lumo::Box*, lumo::Modal*) {}

void S3PaneContent::openPreviewExternally() {}

void S3PaneContent::onOpenExternallyResult(remotefs::Result<bool>, const std::string&) {}

PreviewLimits S3PaneContent::previewLimits() const { return {}; }

std::string S3PaneContent::previewSubtitle() const { return {}; }

void S3PaneContent::releasePreviewImage() {}

} // namespace ovrin
