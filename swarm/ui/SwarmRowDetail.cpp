/*
 * Shows a table row as a scrolling list of names and values with copy buttons. setContent stores
 * the row and opens the view, buildScene turns that state into widgets, and a copy button calls
 * copyValue, which moves the "copied" mark. What the scene shows comes from rowTitle, rows and
 * copiedIndex, so a method that changes them also sets dirty to have it built again.
 */
#include "swarm/ui/SwarmRowDetail.h"

#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/IconButton.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/ScrollView.h"
#include "lumo/text/Clipboard.h"

#include <array>
#include <string_view>

namespace ovrin {

namespace {

constexpr lumo::Color kErrorColour = lumo::rgba(214, 96, 96, 255);

std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::unique_ptr<lumo::Box> column(float gap) {
    auto box = lumo::makeBox();
    box->direction = lumo::Box::Column;
    box->gap = gap;
    return box;
}

} // namespace

bool isRowDetailErrorEntry(const std::string& columnName, const std::string& value) {
    if (value.empty()) return false;
    const std::string name = lowerAscii(columnName);
    static constexpr std::array<std::string_view, 3> kWords = {"error", "reason", "message"};
    // A part of the name is enough: "LastError" is lowered to "lasterror" and matches "error".
    for (const std::string_view word : kWords)
        if (name.find(word) != std::string::npos) return true;
    return false;
}

SwarmRowDetail::SwarmRowDetail() : lumo::LumoHost("swarm-row-detail", "Row", 0) {
    modalWidth = 720;
    modalHeight = 560;
}

SwarmRowDetail::~SwarmRowDetail() = default;

void SwarmRowDetail::setContent(std::string title, std::vector<std::pair<std::string, std::string>> columns) {
    rowTitle = std::move(title);
    rows = std::move(columns);
    // The mark is an index, so one left from the previous row would land on an unrelated value of
    // the new one.
    copiedIndex = -1;
    dirty = true;
    open = true;
}

void SwarmRowDetail::copyValue(size_t index) {
    // The index was fixed when the button was built, while rows may have been replaced by a
    // shorter list since; an index past the end does nothing.
    if (index >= rows.size()) return;
    lumo::clipboardSetText(rows[index].second);
    copiedIndex = static_cast<int64_t>(index);
    dirty = true;
}

std::unique_ptr<lumo::Widget> SwarmRowDetail::buildScene() {
    auto root = column(10);
    root->paddingTop = 22;
    root->paddingBottom = 20;

    lumo::Box* header = static_cast<lumo::Box*>(root->addChild(column(2)));
    header->marginLeft = 22;
    header->marginTop = 2;
    header->marginRight = 22;
    lumo::addLabel(*header, rowTitle.empty() ? "Row" : rowTitle, 1.7f);

    auto scroller = lumo::makeScrollView();
    // The scroll view takes the spare height, so long values scroll while the title and Close stay
    // in place.
    scroller->flex = 1;
    auto content = column(12);
    content->paddingLeft = 22;
    content->paddingRight = 22;
    if (rows.empty()) lumo::addDimLabel(*content, "This row has no columns.", 1.15f);
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& [name, value] = rows[i];
        lumo::Box* entry = static_cast<lumo::Box*>(content->addChild(column(3)));
        lumo::Box* line = lumo::addRow(*entry, 8);
        lumo::addDimLabel(*line, name, 1.05f);
        // The stretching spacer pushes the mark and the copy button to the right end of the line.
        auto spacer = std::make_unique<lumo::Widget>();
        spacer->flex = 1;
        line->addChild(std::move(spacer));
        // An empty value shows a dash and skips the rest: there is nothing to copy and nothing to
        // colour.
        if (value.empty()) {
            lumo::addDimLabel(*entry, "\u2014", 1.15f);
            continue;
        }
        // copiedIndex starts at -1, which equals no index, so nothing is marked before the first
        // copy.
        if (static_cast<int64_t>(i) == copiedIndex) lumo::addDimLabel(*line, "copied", 1.0f);
        // Captures the index and not the value; copyValue reads rows at the time of the click.
        line->addChild(std::make_unique<IconButton>(Icon::Copy, "Copy " + name, [this, i] { copyValue(i); }, 28, 24));
        lumo::Paragraph* text = lumo::addParagraph(*entry, value, 1.15f);
        if (isRowDetailErrorEntry(name, value)) {
            text->colorOverride = kErrorColour;
            text->hasColorOverride = true;
        }
    }
    // addChild takes ownership and returns the raw pointer, which is stored as the view's content;
    // after the move, the local variable is empty.
    scroller->content = scroller->addChild(std::move(content));
    root->addChild(std::move(scroller));

    lumo::Box* buttons = lumo::addRow(*root, 8);
    buttons->marginLeft = 22;
    buttons->marginTop = 18;
    buttons->marginRight = 22;
    // Closing only clears the flag. The row's data stays until the next setContent.
    lumo::addButton(*buttons, "Close", [this] { open = false; });
    return root;
}

} // namespace ovrin
