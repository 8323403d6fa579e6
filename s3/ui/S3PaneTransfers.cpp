#include "s3/ui/S3PaneContent.h"

namespace ovrin {

void S3PaneContent::openUploadMenu(float, float) {}

void S3PaneContent::uploadFiles() {}

void S3PaneContent::uploadFolder() {}

void S3PaneContent::findExisting(std::vector<std::string>, const std::string&, bool,
                                 std::function<void(std::vector<std::string>)>) {}

void S3PaneContent::downloadEntries(const std::vector<remotefs::RemoteEntry>&) {}

void S3PaneContent::openChoiceOverlay(const std::string&, const std::string&, std::vector<Choice>) {}

void S3PaneContent::openProgressOverlay(const std::string&) {}

} // namespace ovrin
