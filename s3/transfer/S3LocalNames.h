#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace ovrin::s3 {

// A name the local disk accepts for an object or folder name: no separators, control bytes or characters other
// file systems refuse, no "." or "..", no trailing dots or blanks, no reserved device name.
std::string sanitizeLocalName(const std::string& name);

// Local names for one batch of downloads into one folder: every remote folder is named once, and names that differ
// only in letter case get distinct local names ("photo (2).jpg"), so no two objects land in one file.
class LocalNameMap {
public:
    std::string mapDirectory(const std::string& relativeKey);
    std::string mapFile(const std::string& relativeKey);

private:
    std::string mapComponents(const std::vector<std::string>& components);
    std::string uniqueName(const std::string& folder, const std::string& name);

    std::map<std::string, std::string> dirs_;  // remote folder path ("a/b/") -> local relative folder
    std::set<std::string> used_;               // every local relative path handed out, lower-cased
};

} // namespace ovrin::s3
