// Placeholders until the file list, toolbar and menus land in SftpPaneFileList.cpp; that change deletes this file.
#include "sftp/ui/SftpPaneContent.h"

#include "lumo/Box.h"

#include <cstdio>

namespace ovrin {

// Gives the pane's file list members empty bodies, so the connected scene stays without widgets
// and the actions do nothing, and formats a byte count as text with a unit.
void SftpPaneContent::buildConnectedScene(lumo::Box& root) {
    buildToolbar(root);
    buildBreadcrumb(root);
    buildFileList(root);
}
void SftpPaneContent::buildToolbar(lumo::Box&) {}
void SftpPaneContent::buildBreadcrumb(lumo::Box&) {}
void SftpPaneContent::buildFileList(lumo::Box&) {}
void SftpPaneContent::openEmptyAreaMenu(float, float) {}
void SftpPaneContent::openFileMenu(int, float, float) {}
void SftpPaneContent::activateEntry(int) {}
void SftpPaneContent::commitRename(int, const std::string&) {}
void SftpPaneContent::goHome() {}
void SftpPaneContent::uploadLocalFile() {}
void SftpPaneContent::downloadEntry(int) {}
void SftpPaneContent::downloadFolder(int) {}

std::string sftpSizeText(uint64_t bytes) {
    static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Divides by 1024 until the value fits its unit: 1536 becomes "1.5 KB". The limit of 4 is the
    // last index of kUnits, so larger values stay in TB.
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

} // namespace ovrin
