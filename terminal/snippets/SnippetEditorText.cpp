/*
 * Converts a snippet to the plain strings an editor shows and back, and shortens its command for
 * display. snippetEditorTextOf fills the strings; readSnippetEditorText parses them into the
 * snippet and returns the first problem as a message, or an empty string when there is none.
 */
#include "terminal/snippets/SnippetEditorText.h"

#include "app/platform/StringTrim.h"

#include <cctype>
#include <vector>

namespace ovrin {

namespace {

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// At most `max` bytes, shortened further so that no UTF-8 character is split.
std::string utf8Prefix(const std::string& text, size_t max) {
    if (text.size() <= max) return text;
    // text[end] is the first byte cut off. While it is a continuation byte the cut lies inside a
    // character, so it moves back to that character's lead byte and drops the whole character.
    size_t end = max;
    while (end > 0 && isContinuationByte(text[end])) --end;
    return text.substr(0, end);
}

std::string joinWithCommas(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) {
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

std::vector<std::string> splitColumnNames(const std::string& text) {
    std::vector<std::string> names;
    size_t start = 0;
    // Runs once more when `start` equals the size, after a trailing comma or for empty text; the
    // empty name found then is dropped, as in "a, ,b", which gives "a" and "b".
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string name = trimSpacesAndTabs(std::string_view(text).substr(start, comma - start));
        if (!name.empty()) names.push_back(std::move(name));
        start = comma + 1;
    }
    return names;
}

// The leading decimal number after any blanks, as the C library reads one; -1 when it exceeds `max`.
long long leadingNumber(const std::string& text, long long max) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // Checked after each digit, so a long run of digits can't overflow. "12abc" gives 12; "-5"
        // and "abc" give 0.
        if (value > max) return negative ? 0 : -1;
    }
    return negative ? 0 : value;
}

} // namespace

SnippetEditorText snippetEditorTextOf(const Snippet& snippet) {
    SnippetEditorText text;
    text.name = snippet.name;
    text.command = snippet.command;
    text.columns = joinWithCommas(snippet.columns);
    text.delimiter = std::string(1, snippet.delimiter);
    text.skipLines = std::to_string(snippet.skipLines);
    return text;
}

// The fields are stored before any check, so `snippet` holds the new values even when a message is
// returned. Members without a text here, such as the table mode, stay as they were.
std::string readSnippetEditorText(const SnippetEditorText& text, Snippet& snippet) {
    snippet.name = trimSpacesAndTabs(text.name);
    snippet.command = text.command;
    snippet.columns = splitColumnNames(text.columns);
    snippet.delimiter = text.delimiter.empty() ? ',' : text.delimiter[0];
    const long long skip = leadingNumber(text.skipLines, SnippetEditorText::kMaxSkipLines);
    snippet.skipLines = skip > 0 ? static_cast<int>(skip) : 0;

    if (snippet.name.empty()) return "Give the snippet a name.";
    // Trimmed for this test alone; the stored command keeps its blanks.
    if (trimSpacesAndTabs(snippet.command).empty()) return "Give the snippet a command to run.";
    if (snippet.name.size() > SnippetEditorText::kMaxNameBytes)
        return "The name is " + std::to_string(snippet.name.size()) + " bytes long; a snippet's name can hold " +
               std::to_string(SnippetEditorText::kMaxNameBytes) + ".";
    if (snippet.command.size() > SnippetEditorText::kMaxCommandBytes)
        return "The command is " + std::to_string(snippet.command.size()) +
               " bytes long; a snippet can hold 1 MiB. Keep a longer script on the servers and run it from there.";
    // One byte is stored: the first byte of a longer UTF-8 character would split tables at something else.
    if (static_cast<unsigned char>(snippet.delimiter) >= 0x80)
        return "The delimiter must be a single ASCII character, such as , ; or |.";
    // -1 marks a number above the limit; skipLines was set to 0 for it above.
    if (skip < 0)
        return "Lines to skip before the table must be a number up to " +
               std::to_string(SnippetEditorText::kMaxSkipLines) + ".";
    return {};
}

std::string snippetCommandPreview(const std::string& command) {
    std::string preview = command;
    if (const size_t lf = command.find('\n'); lf != std::string::npos) preview = command.substr(0, lf) + " …";
    // Sizes are in bytes, and "…" takes 3 of them, so 35 plus the mark stays within 38. A first
    // line of 36 bytes with more lines after it reaches 40 with its " …" and is cut again here.
    if (preview.size() > 38) preview = utf8Prefix(preview, 35) + "…";
    return preview;
}

} // namespace ovrin
