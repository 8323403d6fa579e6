/*
 * Checks what the file, save and folder pickers return in UI test mode, where the answers come
 * from environment variables and no display is needed. ScopedEnv sets each variable for one block
 * and puts the old state back at its end. The environment belongs to the whole process, so a value
 * left behind would reach later tests.
 */
#include "app/platform/FileDialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace ovrin {
namespace {

// Sets or clears an environment variable for the life of the object.
class ScopedEnv final {
public:
    // The old value is copied before the change, since setenv may invalidate the pointer from
    // getenv. A null value clears the variable, which is not the same as setting it to an empty
    // text. The name is kept as a pointer and has to outlive the object, as the literals here do.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    // An empty previous_ means the variable was not set before, so it is removed again.
    ~ScopedEnv() {
        if (previous_) {
            ::setenv(name_, previous_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> previous_;
};

TEST(FileDialogTest, UiTestModeAnswersFromTheEnvironmentWithoutADialog) {
    ScopedEnv uiTest("OVRIN_UITEST", "");
    {
        // Entries are split at semicolons and empty ones skipped, while a space stays part of its
        // path.
        ScopedEnv pick("OVRIN_UITEST_PICK_FILES", ";;/tmp/a key;/tmp/b");
        EXPECT_EQ(pickOpenFile({{"SSH Keys", "pem,pub,key"}}, "/tmp"), "/tmp/a key");
        // The several-files dialog takes every entry, in order.
        EXPECT_EQ(pickFiles("/tmp"), (std::vector<std::string>{"/tmp/a key", "/tmp/b"}));
    }
    {
        ScopedEnv pick("OVRIN_UITEST_PICK_FILES", nullptr);
        EXPECT_EQ(pickOpenFile({}, ""), std::nullopt) << "unset means cancelled";
        EXPECT_TRUE(pickFiles("").empty());
    }
    {
        // Separators alone hold no path, so the result is the same as for an unset variable.
        ScopedEnv pick("OVRIN_UITEST_PICK_FILES", ";;");
        EXPECT_EQ(pickOpenFile({}, ""), std::nullopt);
        EXPECT_TRUE(pickFiles("").empty());
    }
    // The save dialog answers from its own variable, never from the open dialog's.
    {
        ScopedEnv open("OVRIN_UITEST_PICK_FILES", "/tmp/opened");
        ScopedEnv save("OVRIN_UITEST_PICK_SAVE", "/tmp/saved here.txt");
        EXPECT_EQ(pickSaveFile("report.txt", "/tmp"), "/tmp/saved here.txt");
    }
    {
        ScopedEnv open("OVRIN_UITEST_PICK_FILES", "/tmp/opened");
        ScopedEnv save("OVRIN_UITEST_PICK_SAVE", nullptr);
        EXPECT_EQ(pickSaveFile("report.txt", ""), std::nullopt) << "unset means cancelled";
    }
}

TEST(FileDialogTest, TheSaveDialogAndTheFolderPickerAnswerFromTheirOwnVariables) {
    ScopedEnv uiTest("OVRIN_UITEST", "");
    // Stays set for the whole test, so a picker that read the wrong variable would return
    // /tmp/opened.
    ScopedEnv files("OVRIN_UITEST_PICK_FILES", "/tmp/opened");
    {
        ScopedEnv save("OVRIN_UITEST_PICK_SAVE", "/tmp/saved copy.txt");
        ScopedEnv folder("OVRIN_UITEST_PICK_FOLDER", ";/tmp/folder");
        EXPECT_EQ(pickSaveFile("report.txt", ""), "/tmp/saved copy.txt");
        EXPECT_EQ(pickFolder(""), "/tmp/folder");
    }
    ScopedEnv save("OVRIN_UITEST_PICK_SAVE", nullptr);
    ScopedEnv folder("OVRIN_UITEST_PICK_FOLDER", nullptr);
    EXPECT_EQ(pickSaveFile("report.txt", ""), std::nullopt) << "the open dialog's answer is not the save dialog's";
    EXPECT_EQ(pickFolder("/tmp"), std::nullopt);
}

} // namespace
} // namespace ovrin
