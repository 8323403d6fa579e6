// Placeholders until the dialogs, password prompt and viewers land in SftpPaneOverlays.cpp; that change deletes
// this file.
#include "sftp/ui/SftpPaneContent.h"

#include "sftp/preview/ImageDecoder.h"

namespace ovrin {

void SftpPaneContent::openConnectionErrorOverlay() {}
void SftpPaneContent::openPasswordPromptOverlay() {}
void SftpPaneContent::openDeleteConfirmOverlay() {}
void SftpPaneContent::openNewFolderOverlay() {}
void SftpPaneContent::openPermissionsOverlay() {}
void SftpPaneContent::openTextViewerOverlay() {}
void SftpPaneContent::openImageViewerOverlay() {}
void SftpPaneContent::openNoPreviewOverlay() {}
// Opening an entry has no effect here: no preview target is recorded and no read starts.
void SftpPaneContent::openEntry(const std::string&, const std::string&, uint64_t, int64_t) {}
void SftpPaneContent::loadTextPreview(const std::string&, const std::string&, uint64_t) {}
void SftpPaneContent::loadImagePreview(const std::string&, const std::string&, uint64_t) {}
// Gives an empty message for every decode status.
std::string SftpPaneContent::imageErrorMessage(const DecodedImage&) { return {}; }
void SftpPaneContent::openInEditor(const std::string&, const std::string&) {}
void SftpPaneContent::openExternally() {}
void SftpPaneContent::downloadPreviewed() {}

// Keeps what follows the last slash or backslash, so "docs/b.txt" becomes "b.txt", and a name with
// neither stays whole. An empty rest, "." or ".." can't name a file and becomes "download".
std::string safeLocalName(const std::string& name) {
    const size_t cut = name.find_last_of("\\/");
    std::string last = cut == std::string::npos ? name : name.substr(cut + 1);
    if (last.empty() || last == "." || last == "..") return "download";
    return last;
}

} // namespace ovrin
