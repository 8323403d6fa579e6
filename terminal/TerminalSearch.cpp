#include "terminal/TerminalSearch.h"

#include "terminal/Scrollback.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/TerminalText.h"

#include <algorithm>
#include <cstring>

namespace ovrin {
namespace {

uint32_t fold(uint32_t cp) { return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp; }

std::vector<uint32_t> decodeQuery(const std::string& s) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : 3;
        uint32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        ++i;
        for (int k = 0; k < extra && i < s.size(); ++k, ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
        out.push_back(fold(cp));
    }
    return out;
}

void searchRow(int row, const std::vector<TerminalCell>& cells, const std::vector<uint32_t>& needle,
               std::vector<SearchMatch>& out) {
    // Cells that hold no character of their own (right halves of wide characters) are skipped while matching.
    std::vector<uint32_t> text;
    std::vector<int> column;
    for (size_t c = 0; c < cells.size(); ++c) {
        const uint32_t cp = cells[c].codepoint;
        if (cp == TerminalCell::kWideTail) continue;
        text.push_back(fold(cp == 0 ? U' ' : cp));
        column.push_back(static_cast<int>(c));
    }
    for (size_t i = 0; i + needle.size() <= text.size();) {
        if (std::equal(needle.begin(), needle.end(), text.begin() + static_cast<long>(i))) {
            const size_t last = i + needle.size() - 1;
            const int endCol = column[last] + ((cells[static_cast<size_t>(column[last])].flags & TerminalCell::DoubleWidth) ? 2 : 1);
            out.push_back({row, column[i], endCol});
            i += needle.size();
        } else {
            ++i;
        }
    }
}

} // namespace

void TerminalSearch::reset() {
    active = false;
    query.clear();
    std::memset(inputBuffer, 0, sizeof inputBuffer);
    needsSearch = false;
    matches.clear();
    currentMatch = -1;
}

void TerminalSearch::next() {
    const int n = static_cast<int>(matches.size());
    if (n > 0) currentMatch = (currentMatch + 1) % n;
}

void TerminalSearch::previous() {
    const int n = static_cast<int>(matches.size());
    if (n > 0) currentMatch = (currentMatch + n - 1) % n;
}

void TerminalSearch::run(const Scrollback* scrollback, const TerminalEmulator& emulator) {
    needsSearch = false;
    matches.clear();
    currentMatch = -1;
    const std::vector<uint32_t> needle = decodeQuery(query);
    if (needle.empty()) return;
    const int history = scrollback ? scrollback->size() : 0;
    for (int row = -history; row < emulator.rows(); ++row)
        searchRow(row, bufferRowCells(row, scrollback, emulator), needle, matches);
    if (!matches.empty()) currentMatch = static_cast<int>(matches.size()) - 1;
}

} // namespace ovrin
