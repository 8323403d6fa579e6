/*
 * Breaks a text into lines and draws them one below another. The same line breaker serves
 * measuring, where it only counts lines, and painting, where it hands each line to a callback.
 * Nothing is cached between the two, so the reserved height matches the painted text only when
 * both use the same width.
 */
#include "lumo/controls/Paragraph.h"

#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/TextFit.h"

#include <algorithm>

namespace lumo {

Paragraph::Paragraph(std::string text, float scale) : label(std::move(text)), scale(scale) {}

Paragraph::~Paragraph() = default;

int Paragraph::layoutLines(Renderer& r, float maxW, const std::function<void(const std::string&)>& onLine) const {
    int count = 0;
    std::string line, word;
    auto endLine = [&] {
        if (onLine) onLine(line);
        line.clear();
        ++count;
    };
    // Here maxW is ignored and spaces are kept as they are. Text after the last newline is a line
    // too, even when empty, so the count is at least 1.
    if (noWrap) {
        size_t start = 0;
        for (;;) {
            const size_t nl = label.find('\n', start);
            line = label.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
            endLine();
            if (nl == std::string::npos) break;
            start = nl + 1;
        }
        return count;
    }
    // Joins the finished word to the open line if both fit with a space between, otherwise closes
    // that line first. Empty words are dropped, so runs of spaces shrink to one.
    auto endWord = [&] {
        if (word.empty()) return;
        std::string candidate = line.empty() ? word : line + " " + word;
        if (r.measureText(scale, candidate.c_str()).w <= maxW) {
            line = std::move(candidate);
            word.clear();
            return;
        }
        if (!line.empty()) endLine();
        // A word wider than the whole width (a path, a key fingerprint) is broken between characters rather than
        // painted past the edge.
        while (r.measureText(scale, word.c_str()).w > maxW) {
            const size_t cut = fittingPrefix(r, scale, word, maxW);
            if (cut >= word.size()) break;
            line = word.substr(0, cut);
            endLine();
            word.erase(0, cut);
        }
        // The remainder stays open so that the next word can still join it. A moved-from string
        // has no guaranteed content, hence the clear.
        line = std::move(word);
        word.clear();
    };
    for (char ch : label) {
        if (ch == ' ' || ch == '\t') {
            endWord();
        } else if (ch == '\n') {
            endWord();
            endLine();
        } else {
            word.push_back(ch);
        }
    }
    // The last word and line have no separator after them to close them. "a\n" therefore gives two
    // lines, the second empty.
    endWord();
    endLine();
    return count;
}

Size Paragraph::measure(Renderer& r, float availW, float) {
    // A fixed width narrower than the offer is where the text will be painted, so the lines are counted there.
    float w = 200;
    if (availW > 0) w = width >= 0 ? std::min(availW, width) : availW;
    else if (width >= 0) w = width;
    const int n = layoutLines(r, w, nullptr);
    Size s{w, lineHeight(scale) * static_cast<float>(n)};
    return s;
}

void Paragraph::paint(Renderer& r, const Theme& theme) {
    const Color color = resolveTextColor(theme, colorKey, hasColorOverride, colorOverride);
    float y = bounds.y;
    layoutLines(r, bounds.w, [&](const std::string& line) {
        float x = bounds.x;
        // A line wider than the bounds, possible with noWrap, starts at the left edge instead of
        // being centred past it.
        if (centered) x += std::max(0.0f, (bounds.w - r.measureText(scale, line.c_str()).w) / 2);
        if (!line.empty()) r.drawText(x, y, scale, color, line.c_str());
        y += lineHeight(scale);
    });
}

int Paragraph::role() { return RoleStaticText; }

std::string Paragraph::text() { return label; }

Paragraph* addParagraph(Widget& parent, std::string text, float scale) {
    return static_cast<Paragraph*>(parent.addChild(std::make_unique<Paragraph>(std::move(text), scale)));
}

Paragraph* addDimParagraph(Widget& parent, std::string text, float scale) {
    Paragraph* paragraph = addParagraph(parent, std::move(text), scale);
    paragraph->colorKey = "textDim";
    return paragraph;
}

} // namespace lumo
