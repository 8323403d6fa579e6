#include "import/SshConfigReader.h"

namespace ovrin {

SshConfigImportResult importSshConfig(const std::string&) { return {}; }
SshConfigImportResult importSshConfigText(const std::string&, const std::string&, const std::string&) { return {}; }
std::string expandIncludes(const std::string& text, const std::string&, std::vector<std::string>&, int,
                           std::vector<std::string>&) {
    return text;
}
std::string expandIncludes(const std::string& text, const std::string&, SshConfigIncludeState&, int,
                           std::vector<std::string>&) {
    return text;
}
std::vector<std::string> resolveIncludePaths(const std::string&, const std::string&) { return {}; }
std::vector<SshConfigBlock> parseHostBlocks(const std::string&, std::vector<std::string>&) { return {}; }
std::pair<std::string, std::string> splitKeywordValue(const std::string&) { return {}; }
std::string stripComment(const std::string& line) { return line; }
std::string stripQuotes(const std::string& value) { return value; }
bool globMatch(const std::string&, const std::string&) { return false; }
SshConfigHost hostFromBlock(const SshConfigBlock&) { return {}; }
void applyWildcardBlock(SshConfigHost&, const SshConfigBlock&) {}
std::string expandTilde(const std::string& path) { return path; }
std::string expandPathTokens(const std::string& path, const std::string&, const std::string&) { return path; }

} // namespace ovrin
