#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ovrin {

struct Snippet;

// A header and its rows of cell texts. Every row of a parsed, non-empty table has as many cells as there are
// columns.
struct ComparisonTable {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
};

// The lines of a command's output: carriage returns are dropped wherever they stand, every line feed ends a line
// (empty lines included), and what follows the last line feed is a line only when it is not empty.
std::vector<std::string> splitOutputLines(const std::string& text);

// The fields of one output line under the snippet's table mode and delimiter. With `maxFields` above 0 the last
// field takes the rest of the line, separators included. Quotes mean nothing: a delimiter inside them separates.
std::vector<std::string> splitComparisonFields(const std::string& line, const Snippet& settings,
                                               size_t maxFields);

// Without leading and trailing blanks, tabs, carriage returns, line feeds, vertical tabs and form feeds.
std::string trimOutputField(const std::string& text);

// One host's standard output read as a table by the snippet's settings (table mode, delimiter, header, lines to
// skip, column names). A snippet without a table mode gives an empty table.
ComparisonTable parseComparisonOutput(const std::string& output, const Snippet& settings);

} // namespace ovrin
