#include "app/platform/FileDialog.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

// GTK is loaded only when a dialog is first wanted; every function the dialogs use must then be found.
TEST(FileDialogGlTest, GtkIsLoadedOnDemandWithEverythingTheDialogsUse) {
    if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
    EXPECT_TRUE(fileDialogsAvailable());
    EXPECT_TRUE(fileDialogsAvailable()) << "a second ask finds it loaded";
}

} // namespace
} // namespace ovrin
