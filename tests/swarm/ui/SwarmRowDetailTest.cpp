/*
 * Drives the detail view of one table row without a window: setContent gives it a title and
 * columns, buildScene turns them into a widget tree, and the tests search that tree by widget
 * type. Buttons are pressed by calling their action directly. An action changes the view's state,
 * not the scene already built, so a new scene is built before its effect is looked for.
 */
#include "swarm/ui/SwarmRowDetail.h"

#include "lumo/controls/Button.h"
#include "lumo/controls/IconButton.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/text/Clipboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ovrin {
namespace {

// Depth first, parent before children, so widgets come out in the order they stand in the tree;
// the index checks on buttons and values rely on this.
void collect(lumo::Widget& w, std::vector<lumo::Widget*>& out) {
    out.push_back(&w);
    for (auto& child : w.children) collect(*child, out);
}

// The pointers belong to the scene and are usable just as long as it lives.
template <class T>
std::vector<T*> widgetsOf(lumo::Widget& root) {
    std::vector<lumo::Widget*> all;
    collect(root, all);
    std::vector<T*> found;
    for (lumo::Widget* w : all)
        if (auto* typed = dynamic_cast<T*>(w)) found.push_back(typed);
    return found;
}

std::vector<std::string> labels(lumo::Widget& root) {
    std::vector<std::string> out;
    for (lumo::Label* l : widgetsOf<lumo::Label>(root)) out.push_back(l->label);
    return out;
}

int count(const std::vector<std::string>& texts, const std::string& text) {
    return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

TEST(SwarmRowDetail, AnEmptyRowIsTitledRowAndSaysItHasNoColumns) {
    SwarmRowDetail view;
    view.setContent("", {});
    EXPECT_TRUE(view.open);
    EXPECT_TRUE(view.dirty);
    auto scene = view.buildScene();
    const std::vector<std::string> texts = labels(*scene);
    EXPECT_EQ(count(texts, "Row"), 1);
    EXPECT_EQ(count(texts, "This row has no columns."), 1);
    const std::vector<lumo::Button*> buttons = widgetsOf<lumo::Button>(*scene);
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons[0]->label, "Close");
    buttons[0]->action();
    EXPECT_FALSE(view.open);
}

// The column name decides, in any case: "Update REASON" turns red, while the value
// "error-prone:latest" under "Image" stays plain.
TEST(SwarmRowDetail, ErrorColumnsAreRedByNameOnlyAndEmptyValuesGetADash) {
    SwarmRowDetail view;
    view.setContent("api.1", {{"Task", "api.1"},
                              {"Error", "task: non-zero exit (1)"},
                              {"Update REASON", "paused"},
                              {"Status message", ""},
                              {"Image", "error-prone:latest"},
                              {"Node", ""}});
    auto scene = view.buildScene();
    std::vector<std::string> red;
    std::vector<std::string> plain;
    for (lumo::Paragraph* p : widgetsOf<lumo::Paragraph>(*scene))
        (p->hasColorOverride ? red : plain).push_back(p->label);
    EXPECT_EQ(red, (std::vector<std::string>{"task: non-zero exit (1)", "paused"}));
    EXPECT_EQ(plain, (std::vector<std::string>{"api.1", "error-prone:latest"}));
    for (lumo::Paragraph* p : widgetsOf<lumo::Paragraph>(*scene)) {
        if (p->hasColorOverride) EXPECT_EQ(p->colorOverride, lumo::rgba(214, 96, 96, 255));
    }
    // One dash each for "Status message" and "Node". They are labels, which is why neither
    // paragraph list above holds them.
    EXPECT_EQ(count(labels(*scene), "\u2014"), 2);
    // Only non-empty values can be copied.
    EXPECT_EQ(widgetsOf<IconButton>(*scene).size(), 4u);
    // The Task value is also "api.1", but it is a paragraph and so is not counted here.
    EXPECT_EQ(count(labels(*scene), "api.1"), 1) << "the heading";
}

TEST(SwarmRowDetail, CopyingMovesTheCopiedMarkerAndANewRowForgetsIt) {
    SwarmRowDetail view;
    view.setContent("n1", {{"Host", "n1"}, {"Empty", ""}, {"Address", "10.0.0.5"}});
    auto scene = view.buildScene();
    std::vector<IconButton*> copies = widgetsOf<IconButton>(*scene);
    // "Empty" gets no button, so the second button belongs to the third column. copiedIndex counts
    // columns, not buttons, hence 2 after pressing it.
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[1]->tooltip, "Copy Address");
    copies[0]->action();
    EXPECT_EQ(lumo::clipboardGetText(), "n1");
    EXPECT_EQ(view.copiedIndex, 0);
    EXPECT_TRUE(view.dirty);
    scene = view.buildScene();
    EXPECT_EQ(count(labels(*scene), "copied"), 1);

    // Replacing the scene leaves the earlier button pointers stale, so they are looked up again.
    copies = widgetsOf<IconButton>(*scene);
    copies[1]->action();
    EXPECT_EQ(lumo::clipboardGetText(), "10.0.0.5");
    EXPECT_EQ(view.copiedIndex, 2);
    scene = view.buildScene();
    EXPECT_EQ(count(labels(*scene), "copied"), 1);

    // Content set on a closed view must reopen it and drop the marker, or column 2 of the old row
    // would still count as copied.
    view.open = false;
    view.setContent("n2", {{"Host", "n2"}});
    EXPECT_TRUE(view.open);
    EXPECT_EQ(view.copiedIndex, -1);
    scene = view.buildScene();
    EXPECT_EQ(count(labels(*scene), "copied"), 0);
    EXPECT_EQ(count(labels(*scene), "n2"), 1);
}

} // namespace
} // namespace ovrin
