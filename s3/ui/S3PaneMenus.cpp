#include "s3/ui/S3PaneContent.h"

namespace ovrin {

void S3PaneContent::openRowMenu(int, float, float) {}

std::vector<remotefs::RemoteEntry> S3PaneContent::entriesForRow(int) const { return {}; }

std::string S3PaneContent::entryUrl(const remotefs::RemoteEntry&) const { return {}; }

void S3PaneContent::requestProperties(const remotefs::RemoteEntry&) {}

void S3PaneContent::onPropertiesResult(remotefs::Result<remotefs::RemoteEntry>, const std::string&,
                                       const remotefs::RemoteEntry&) {}

void S3PaneContent::openPropertiesOverlay(const std::string&, const remotefs::RemoteEntry&) {}

void S3PaneContent::openMessageOverlay(const std::string&, const std::string&) {}

void addPropertyRow(lumo::Box*, const std::string&, const std::string&) {}

} // namespace ovrin
