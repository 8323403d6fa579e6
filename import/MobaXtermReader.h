#pragma once

#include <map>
#include <string>
#include <vector>

namespace ovrin {

// One bookmark section of a MobaXterm settings or sessions file.
struct BookmarkSection {
    std::string folder;                            // the "SubRep" value as written
    std::map<std::string, std::string> bookmarks;  // name -> session definition, ordered by the names' bytes
};

// One SSH bookmark.
struct MobaXtermImportEntry {
    std::string name;
    std::string folder;
    int sessionType = -1;
    std::string hostname;
    int port = 22;
    std::string username;
    std::string keyFile;
    bool agentForward = false;
    std::string gatewayHost;
    int gatewayPort = 22;
    std::string gatewayUser;
    std::string gatewayKey;
    std::vector<std::string> warnings;
};

struct MobaXtermImportResult {
    std::vector<MobaXtermImportEntry> entries;
    std::vector<std::string> warnings;  // messages that belong to no entry
};

// Reads a MobaXterm file; an empty path means MobaXterm.ini in the user's documents folder. Never throws.
MobaXtermImportResult importMobaXterm(const std::string& path);
// The file's text, in any encoding MobaXterm or an editor writes (UTF-8 or a Windows code page, with or without
// BOM, or UTF-16 with its BOM); every string of the result is valid UTF-8.
MobaXtermImportResult parseMobaXtermIni(const std::string& text);
std::vector<BookmarkSection> readBookmarkSections(const std::string& text);
MobaXtermImportEntry parseMobaXtermSession(const std::string& name, const std::string& definition,
                                           const BookmarkSection& section);
std::string unescapeMobaXterm(const std::string& text);
std::string mobaXtermSessionTypeName(int type);

} // namespace ovrin
