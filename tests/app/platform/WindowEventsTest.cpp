/*
 * Checks how raw modifier bits become chord modifiers, how a key code and its Ctrl state become a
 * toolkit key, and how a key code becomes a readable name. The toolkit mapping runs as a table in
 * which lumo::KeyNone marks the keys the toolkit must leave alone. The tests call the functions
 * directly and open no window.
 */
#include "app/platform/WindowEvents.h"

#include "app/platform/KeyCodes.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

TEST(ChordModifiersTest, SetsWholePairsAndDropsLockKeys) {
    // One bit of a pair is enough: 0x0040 alone must come back equal to the whole kModCtrl
    // constant.
    EXPECT_EQ(chordModifiers(0x0040), keys::kModCtrl);
    EXPECT_EQ(chordModifiers(0x0002 | 0x0200), keys::kModShift | keys::kModAlt);
    // Num Lock, Caps Lock, AltGr mode and the right Super key: only the Super pair survives.
    EXPECT_EQ(chordModifiers(0x1000 | 0x2000 | 0x4000 | 0x0800), keys::kModSuper);
}

struct ToolkitKeyCase {
    const char* name;
    int32_t keyCode;
    // Decides the result for letters: 'z' gives KeyUndo with it and KeyNone without.
    bool ctrl;
    int expected;
};

class ToolkitKeyTest : public ::testing::TestWithParam<ToolkitKeyCase> {};

TEST_P(ToolkitKeyTest, MapsTheKeysTheToolkitActsOn) {
    const auto& c = GetParam();
    EXPECT_EQ(toolkitKey(c.keyCode, c.ctrl), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(WindowEvents, ToolkitKeyTest, ::testing::Values(
    ToolkitKeyCase{"return", keys::Return, false, lumo::KeyEnter},
    ToolkitKeyCase{"keypad enter is enter", keys::KeypadEnter, false, lumo::KeyEnter},
    ToolkitKeyCase{"delete", keys::Delete, false, lumo::KeyDelete},
    ToolkitKeyCase{"end", keys::End, true, lumo::KeyEnd},
    ToolkitKeyCase{"ctrl+z is undo", 'z', true, lumo::KeyUndo},
    ToolkitKeyCase{"z alone is only text", 'z', false, lumo::KeyNone},
    ToolkitKeyCase{"ctrl+a is select all", 'a', true, lumo::KeySelectAll},
    ToolkitKeyCase{"ctrl+b means nothing to the toolkit", 'b', true, lumo::KeyNone},
    ToolkitKeyCase{"page down is the terminal's", keys::PageDown, false, lumo::KeyNone},
    ToolkitKeyCase{"f1 is the terminal's", keys::F1, false, lumo::KeyNone}));

TEST(KeyNameTest, NamesKeysWithoutTheVideoSubsystem) {
    EXPECT_EQ(keys::keyName(keys::F1), "F1");
    EXPECT_EQ(keys::keyName(keys::PageDown), "PageDown");
    // A letter is named by its capital, so code 'p' gives "P".
    EXPECT_EQ(keys::keyName('p'), "P");
}

} // namespace
} // namespace ovrin
