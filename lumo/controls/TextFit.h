#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumo {

class Renderer;

// The ellipsis that ends a shortened text.
inline constexpr const char* kEllipsis = "\u2026";

// The text as it fits in maxWidth at scale: the whole text when it fits, else its longest beginning (cut between
// characters, trailing spaces dropped) followed by "…"; empty when not even the ellipsis fits.
std::string elideText(Renderer& r, float scale, const std::string& text, float maxWidth);

// The byte length of the longest beginning of text (whole characters, at least one when there is any) whose
// width at scale is at most maxWidth.
size_t fittingPrefix(Renderer& r, float scale, std::string_view text, float maxWidth);

// Text tabs side by side in a strip of some width: each tab is its text's width plus a padding split evenly around
// the text.
struct TabFit {
    std::vector<float> widths;
    float padding = 0;
};
// Tabs of these text widths in `available` width (none given: any width): the full padding when they fit; else a
// padding shrunk as far as minPadding; else, with that padding, the widest texts are cut back to a common limit
// so the tabs fill the width (their texts then to be shortened with elideText). Tabs whose texts cannot get even
// 1 pixel overflow the strip.
TabFit fitTabs(const std::vector<float>& textWidths, float padding, float minPadding, float available);

// Inline markup as written in texts meant for a chat or a README: `code` spans and *emphasis* lose their marks.
// A mark without its partner, or one that does not touch a word on its inner side ("2 * 3"), stays.
std::string plainText(std::string_view markup);

} // namespace lumo
