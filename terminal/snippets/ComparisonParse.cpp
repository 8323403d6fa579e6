/*
 * Turns a command's raw output into a table in stages: text to lines, lines to fields, fields to a
 * grid with equally long rows. parseComparisonOutput drives the others and settles the columns
 * before it splits any data line, because their number limits how many fields such a line is cut
 * into. No state is kept between calls, and nothing here reports an error: lines that don't fit
 * the settings end up as padded cells, joined fields or an empty table.
 */
#include "terminal/snippets/ComparisonParse.h"

#include "app/platform/StringTrim.h"
#include "connections/Snippet.h"

#include <algorithm>
#include <string_view>

namespace ovrin {

namespace {

constexpr std::string_view kOutputBlanks = " \t\r\n\v\f";
constexpr int kWhitespaceMode = 1;
constexpr int kDelimitedMode = 2;

// Narrower than kOutputBlanks: a vertical tab or form feed between two letters does not split a
// field.
bool isFieldSeparator(char c) { return c == ' ' || c == '\t'; }

bool isBlankLine(const std::string& line) {
    return line.find_first_not_of(kOutputBlanks) == std::string::npos;
}

std::vector<std::string> splitDelimited(const std::string& line, char delimiter, size_t maxFields) {
    std::vector<std::string> fields;
    size_t pos = 0;
    while (true) {
        // Stops one field short of the limit so that the rest of the line becomes the last one:
        // with a limit of 3, "a,b,c,d" gives "a", "b" and "c,d". Zero means no limit.
        if (maxFields > 0 && fields.size() == maxFields - 1) break;
        const size_t next = line.find(delimiter, pos);
        if (next == std::string::npos) break;
        fields.push_back(trimOutputField(line.substr(pos, next - pos)));
        pos = next + 1;
    }
    // The rest is the last field, even when empty: "a,b," has three fields.
    fields.push_back(trimOutputField(line.substr(pos)));
    return fields;
}

std::vector<std::string> splitWhitespace(const std::string& line, size_t maxFields) {
    std::vector<std::string> fields;
    size_t pos = 0;
    const size_t end = line.size();
    while (true) {
        while (pos < end && isFieldSeparator(line[pos])) ++pos;
        // Blanks at the end of the line lead here and add no empty field, unlike a trailing
        // delimiter in splitDelimited.
        if (pos >= end) break;
        if (maxFields > 0 && fields.size() == maxFields - 1) {
            fields.push_back(trimOutputField(line.substr(pos)));
            break;
        }
        size_t stop = pos;
        while (stop < end && !isFieldSeparator(line[stop])) ++stop;
        fields.emplace_back(line, pos, stop - pos);
        pos = stop;
    }
    return fields;
}

// Counts where fields start without building any strings. It has to treat the same characters as
// separators as splitWhitespace does, or joinTrailingHeaderWords would compare unlike numbers.
size_t countWhitespaceFields(const std::string& line) {
    size_t count = 0;
    bool inField = false;
    for (char c : line) {
        const bool separator = isFieldSeparator(c);
        if (!separator && !inField) ++count;
        inField = !separator;
    }
    return count;
}

// A header whose last column name is two words ("Mounted on") over data lines with one field fewer: the trailing
// header words become one column, so the data lines fill the header instead of leaving its last column empty.
void joinTrailingHeaderWords(std::vector<std::string>& header, const std::vector<const std::string*>& dataLines) {
    if (header.size() < 2 || dataLines.empty()) return;
    size_t widest = 0;
    for (const std::string* line : dataLines) widest = std::max(widest, countWhitespaceFields(*line));
    // For the header "Filesystem Size Used Avail Use% Mounted on" there are 7 words; data lines of
    // at most 6 fields make `widest` 6, so "Mounted" at index 5 takes in "on". A single data line
    // with 7 fields is enough to leave the header as it is.
    if (widest == 0 || widest >= header.size()) return;
    std::string joined = header[widest - 1];
    for (size_t i = widest; i < header.size(); ++i) joined += " " + header[i];
    header.resize(widest);
    header.back() = std::move(joined);
}

} // namespace

std::string trimOutputField(const std::string& text) { return trimCharacters(text, kOutputBlanks); }

std::vector<std::string> splitOutputLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const bool ended = end != std::string::npos;
        if (!ended) end = text.size();
        std::string line(text, start, end - start);
        if (line.find('\r') != std::string::npos) std::erase(line, '\r');
        // Text after the last line feed is a line only when something is left of it once its returns are gone.
        if (ended || !line.empty()) lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> splitComparisonFields(const std::string& line, const Snippet& settings,
                                               size_t maxFields) {
    if (settings.tableMode == kDelimitedMode) return splitDelimited(line, settings.delimiter, maxFields);
    return splitWhitespace(line, maxFields);
}

ComparisonTable parseComparisonOutput(const std::string& output, const Snippet& settings) {
    ComparisonTable table;
    if (settings.tableMode != kWhitespaceMode && settings.tableMode != kDelimitedMode) return table;

    const std::vector<std::string> lines = splitOutputLines(output);
    // Blank lines count towards the skipped ones, as they are dropped only afterwards. The cap at
    // lines.size() keeps the subtraction in reserve() from wrapping around.
    const size_t skip = settings.skipLines > 0 ? std::min(lines.size(), static_cast<size_t>(settings.skipLines)) : 0;
    // These point into `lines`, which must not change while they are in use.
    std::vector<const std::string*> kept;
    kept.reserve(lines.size() - skip);
    for (size_t i = skip; i < lines.size(); ++i)
        if (!isBlankLine(lines[i])) kept.push_back(&lines[i]);
    if (kept.empty()) return table;

    std::vector<const std::string*> dataLines;
    if (settings.hasHeader) {
        table.columns = splitComparisonFields(*kept.front(), settings, 0);
        dataLines.assign(kept.begin() + 1, kept.end());
        if (settings.tableMode == kWhitespaceMode) joinTrailingHeaderWords(table.columns, dataLines);
    } else {
        table.columns = settings.columns;
        dataLines = std::move(kept);
    }

    size_t widest = 0;
    table.rows.reserve(dataLines.size());
    for (const std::string* line : dataLines) {
        // With neither a header nor configured names the column count is still 0 here, so lines
        // are split without a limit and the widest row decides how many columns get numbered
        // names.
        table.rows.push_back(splitComparisonFields(*line, settings, table.columns.size()));
        widest = std::max(widest, table.rows.back().size());
    }
    if (table.columns.empty())
        for (size_t i = 1; i <= widest; ++i) table.columns.push_back("Column " + std::to_string(i));
    // This pads short rows with empty cells and cuts nothing off: either each split was capped at
    // the column count, or the columns were numbered up to the widest row.
    for (auto& row : table.rows) row.resize(table.columns.size());
    return table;
}

} // namespace ovrin
