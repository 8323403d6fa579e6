#include "import/MobaXtermReader.h"

namespace ovrin {

MobaXtermImportResult importMobaXterm(const std::string&) { return {}; }
MobaXtermImportResult parseMobaXtermIni(const std::string&) { return {}; }
std::vector<BookmarkSection> readBookmarkSections(const std::string&) { return {}; }
MobaXtermImportEntry parseMobaXtermSession(const std::string& name, const std::string&, const BookmarkSection& s) {
    MobaXtermImportEntry e;
    e.name = name;
    e.folder = s.folder;
    return e;
}
std::string unescapeMobaXterm(const std::string& text) { return text; }
std::string mobaXtermSessionTypeName(int) { return {}; }

} // namespace ovrin
