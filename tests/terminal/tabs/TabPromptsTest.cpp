/*
 * Checks the questions TabPrompts holds for its dialogs: an ask call opens one, a set-error call
 * marks the open one, and ppk() gives null once its question is closed.
 */
#include "terminal/tabs/TabPrompts.h"

#include <gtest/gtest.h>

#include <string>

namespace ovrin {
namespace {

struct FileNameCase {
    // Printed when the expectation fails, to tell which row broke.
    const char* name;
    std::string path;
    std::string expected;
};

class PpkFileNameTest : public ::testing::TestWithParam<FileNameCase> {};

// The conversion dialog names the key by its file: whichever separator comes last ends the folders.
TEST_P(PpkFileNameTest, IsTheTextAfterTheLastSeparatorOfEitherKind) {
    TabPrompts prompts;
    prompts.askPpk(7, GetParam().path, false);
    // Stops here on null, since the next line dereferences the pointer.
    ASSERT_NE(prompts.ppk(), nullptr);
    EXPECT_EQ(prompts.ppk()->fileName(), GetParam().expected) << GetParam().name;
}

// The mixed rows end with each kind of separator in turn, so a search for one kind alone fails:
// cutting "C:/Users/ann\keys\work.ppk" at its last slash would leave "ann\keys\work.ppk".
INSTANTIATE_TEST_SUITE_P(TabPrompts, PpkFileNameTest, ::testing::Values(
    FileNameCase{"slashes", "/home/ann/keys/work.ppk", "work.ppk"},
    FileNameCase{"backslashes", "C:\\Users\\ann\\work.ppk", "work.ppk"},
    FileNameCase{"backslash after slash", "C:/Users/ann\\keys\\work.ppk", "work.ppk"},
    FileNameCase{"slash after backslash", "C:\\Users\\ann/keys/work.ppk", "work.ppk"},
    FileNameCase{"no separator", "work.ppk", "work.ppk"},
    FileNameCase{"separator last", "/keys/", ""},
    FileNameCase{"empty", "", ""}));

TEST(TabPrompts, ALaterQuestionReplacesTheOpenOneAndKeepsItsKind) {
    TabPrompts prompts;
    prompts.askPassword(1, "ann@db");
    prompts.setPasswordError("Password cannot be empty.");
    prompts.askKeyPassphrase(2, "/keys/id", "The passphrase does not unlock the key file /keys/id.");
    ASSERT_NE(prompts.password(), nullptr);
    EXPECT_EQ(prompts.password()->paneId, 2u);
    EXPECT_EQ(prompts.password()->secret, TabPrompts::Secret::KeyPassphrase);
    EXPECT_EQ(prompts.password()->target, "/keys/id");
    // Asked over an open passphrase question, so a kind or message left behind would show below.
    prompts.askPassword(3, "bob@web");
    EXPECT_EQ(prompts.password()->secret, TabPrompts::Secret::Password);
    EXPECT_EQ(prompts.password()->error, "");

    prompts.askPpk(4, "/keys/a.ppk", true);
    prompts.setPpkError("MAC verification failed");
    // Differs from the open question in pane, flag and error: 4, true and a message must become 5,
    // false and empty.
    prompts.askPpk(5, "/keys/b.ppk", false);
    EXPECT_EQ(prompts.ppk()->paneId, 5u);
    EXPECT_EQ(prompts.ppk()->error, "");
    EXPECT_FALSE(prompts.ppk()->keyEncrypted);
    prompts.closePpk();
    EXPECT_EQ(prompts.ppk(), nullptr);
    prompts.setPpkError("late");  // nothing open: nothing to mark
    // A late error must not bring the closed question back.
    EXPECT_EQ(prompts.ppk(), nullptr);
}

} // namespace
} // namespace ovrin
