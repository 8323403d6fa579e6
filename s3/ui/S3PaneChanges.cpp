#include "s3/ui/S3PaneContent.h"

namespace ovrin {

void S3PaneContent::openRenameOverlay(const remotefs::RemoteEntry&) {}

void S3PaneContent::submitRename(const NameDialog&) {}

void S3PaneContent::onRenameTargetChecked(remotefs::Result<remotefs::RemoteEntry>, const std::string&,
                                          const std::string&, const std::string&) {}

void S3PaneContent::runRename(const std::string&, const std::string&) {}

void S3PaneContent::onRenameResult(remotefs::Result<s3::RenameResult>) {}

void S3PaneContent::openNewFolderOverlay() {}

void S3PaneContent::submitNewFolder(const NameDialog&) {}

void S3PaneContent::onNewFolderResult(remotefs::Result<bool>, const std::string&) {}

void S3PaneContent::confirmDelete(const std::vector<remotefs::RemoteEntry>&) {}

void S3PaneContent::runDelete(const std::string&, std::vector<s3::RemoveTarget>) {}

void S3PaneContent::onDeleteResult(remotefs::Result<s3::BulkDeleteResult>) {}

void S3PaneContent::openEmptyBucketOverlay(const std::string&) {}

void S3PaneContent::runEmptyBucket(const std::string&) {}

void S3PaneContent::onEmptyBucketResult(remotefs::Result<s3::BulkDeleteResult>) {}

} // namespace ovrin
