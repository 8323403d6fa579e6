#pragma once

#include <string>
#include <vector>

namespace ovrin {

// How a snippet's output is cut into a table: 0 none, 1 whitespace, 2 delimited.
using SnippetParseMode = int;
using TableMode = SnippetParseMode;

// 1 gives "whitespace", 2 "delimited", every other value "none".
std::string snippetParseModeName(SnippetParseMode mode);
// Exactly "whitespace" gives 1, exactly "delimited" 2, any other text 0.
SnippetParseMode snippetParseModeFromName(const std::string& name);

// The column names are stored as one text, one name per line.
std::string joinSnippetColumns(const std::vector<std::string>& columns);
std::vector<std::string> splitSnippetColumns(const std::string& text);

// A saved shell command, optionally parsed into a table when it runs.
struct Snippet {
    int id = 0;
    std::string name;
    std::string command;
    int sortOrder = 0;  // 0 on create = append
    SnippetParseMode tableMode = 0;
    char delimiter = ',';
    bool hasHeader = true;
    int skipLines = 0;
    std::vector<std::string> columns;
    std::string createdAt;
    std::string updatedAt;

    bool operator==(const Snippet&) const = default;
};

} // namespace ovrin
