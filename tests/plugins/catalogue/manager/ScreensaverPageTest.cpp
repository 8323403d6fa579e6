/*
 * Checks the page of an installed screensaver and, above all, what uninstalling may delete. The
 * page tests read label and value pairs and the button row from the built scene. The uninstall
 * tests hand the view a metadata record, often one made up by the test, and then look at the disk,
 * the error text and the selection. A success clears the selection and a refusal or failure keeps
 * it.
 */
#include "tests/plugins/catalogue/manager/ManagerFixture.h"

#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Overlay.h"
#include "lumo/controls/WrapBox.h"

#include <gtest/gtest.h>

#include <fstream>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

class ScreensaverPageTest : public test::ManagerFixture {
protected:
    ScreensaverPageTest() {
        // A window behind the manager: a Context without a root runs no frames.
        if (!driver.context.root()) driver.context.setRoot(lumo::makeBox());
    }

    // Throws instead of returning a null, so a wrong id ends the test with a message. The
    // reference points into the view's own list and lasts only as long as that list is unchanged.
    const ScreensaverMetadata& saver(const std::string& id) {
        for (const auto& s : view->installedScreensavers) {
            if (s.id == id) return s;
        }
        throw std::runtime_error("no screensaver " + id);
    }
    std::vector<std::string> buttons() {
        std::vector<std::string> out;
        lumo::Widget* open = driver.find("Open Folder");
        if (!open || !open->parent) return out;
        for (auto& c : open->parent->children) out.push_back(c->text());
        return out;
    }
    // A fact is a row whose first child is the label and second the value. An empty result can
    // therefore also mean that the label was not found.
    std::string valueOf(const std::string& label) {
        lumo::Widget* w = driver.find(label);
        if (!w || !w->parent || w->parent->children.size() < 2) return "";
        return w->parent->children[1]->text();
    }
};

TEST_F(ScreensaverPageTest, FactsWithoutDescriptionAndTheButtonRow) {
    writeScreensaver("rain", "Rain");
    writeScreensaver("stars", "Stars", "Twinkling dots");
    showScreensaverPage("rain");
    EXPECT_NE(driver.find("Rain"), nullptr);
    EXPECT_EQ(valueOf("Version"), "1.0.0");
    EXPECT_EQ(valueOf("Author"), "\xE2\x80\x94");
    EXPECT_EQ(valueOf("Type"), "Screensaver");
    // Without a description the heading is left out too, not shown above an empty text.
    EXPECT_EQ(driver.find("Description"), nullptr);
    // No update offered: no Update button.
    EXPECT_EQ(buttons(), (std::vector<std::string>{"Open Folder", "Uninstall..."}));
    auto* uninstall = dynamic_cast<lumo::Button*>(driver.find("Uninstall..."));
    ASSERT_NE(uninstall, nullptr);
    EXPECT_TRUE(uninstall->danger);
    EXPECT_FLOAT_EQ(uninstall->textScale, 1.1f);

    showScreensaverPage("stars");
    EXPECT_NE(driver.find("Description"), nullptr);
    EXPECT_NE(driver.find("Twinkling dots"), nullptr);
    // The list still shows its row; the page's title is gone.
    EXPECT_EQ(driver.findWhere([](lumo::Widget* w) { return dynamic_cast<lumo::Label*>(w) && w->text() == "Rain"; }),
              nullptr);
}

TEST_F(ScreensaverPageTest, UninstallDeletesTheFolderAndClearsTheSelection) {
    writeScreensaver("rain", "Rain");
    // A file that is not part of the screensaver, to show that the whole folder goes and not just
    // the script.
    std::ofstream(screensaversDir() / "rain" / "notes.txt") << "kept by the user";
    showScreensaverPage("rain");
    std::string error;
    EXPECT_TRUE(view->uninstallScreensaver(saver("rain"), error)) << error;
    EXPECT_TRUE(error.empty());
    EXPECT_FALSE(fs::exists(screensaversDir() / "rain"));
    EXPECT_TRUE(view->selectedScreensaverId.empty());
    // Only the one folder is removed; its parent stays for the others.
    EXPECT_TRUE(fs::exists(screensaversDir()));

    // A folder that has gone meanwhile counts as removed.
    ScreensaverMetadata gone;
    gone.id = "gone";
    gone.directory = (screensaversDir() / "gone").string();
    EXPECT_TRUE(view->uninstallScreensaver(gone, error)) << error;
}

// The directory is a plain function pointer, so the lambdas in the table cannot capture. They
// receive the paths as arguments, because those exist only once the fixture has been built.
struct RefusedCase {
    const char* name;
    std::string (*directory)(const fs::path& screensavers, const fs::path& home);
    const char* errorStart;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

// The second base adds GetParam to a fixture that is not itself parameterised.
class ScreensaverUninstallRefusedTest : public ScreensaverPageTest, public ::testing::WithParamInterface<RefusedCase> {};

// Whatever a record names, only a folder directly inside the screensavers folder is ever deleted.
TEST_P(ScreensaverUninstallRefusedTest, LeavesEverythingInPlaceWithASentence) {
    const auto& c = GetParam();
    // The folder that some cases aim at really exists, so a refusal cannot come from its being
    // absent.
    fs::create_directories(home.path() / "elsewhere" / "inner");
    writeScreensaver("rain", "Rain");
    makeView();
    ScreensaverMetadata meta;
    meta.id = "rain";
    meta.directory = c.directory(screensaversDir(), home.path());
    view->selectedScreensaverId = "rain";
    std::string error;
    EXPECT_FALSE(view->uninstallScreensaver(meta, error)) << c.name;
    // rfind with position 0 looks only at the start, so this tests for a prefix and leaves the
    // rest of the sentence open.
    EXPECT_EQ(error.rfind(c.errorStart, 0), 0u) << c.name << ": " << error;
    // Nothing was removed, so the page must go on showing the same screensaver.
    EXPECT_EQ(view->selectedScreensaverId, "rain") << c.name;
    EXPECT_TRUE(fs::exists(screensaversDir() / "rain" / "screensaver.lua")) << c.name;
    EXPECT_TRUE(fs::exists(home.path() / "elsewhere" / "inner")) << c.name;
}

// The cases differ in how the path misses: empty, the parent itself, outside it, or relative.
// "nested deeper" names rain/.., which begins inside the folder but resolves to the screensavers
// folder, so comparing the start of the path would not be enough.
INSTANTIATE_TEST_SUITE_P(
    ScreensaverPage, ScreensaverUninstallRefusedTest,
    ::testing::Values(
        RefusedCase{"no folder", [](const fs::path&, const fs::path&) { return std::string(); },
                    "Screensaver has no on-disk path to uninstall."},
        RefusedCase{"the screensavers folder itself",
                    [](const fs::path& s, const fs::path&) { return s.string(); }, "Refusing to delete"},
        RefusedCase{"the screensavers folder with a slash",
                    [](const fs::path& s, const fs::path&) { return s.string() + "/"; }, "Refusing to delete"},
        RefusedCase{"a folder elsewhere",
                    [](const fs::path&, const fs::path& h) { return (h / "elsewhere").string(); },
                    "Refusing to delete"},
        RefusedCase{"climbing out",
                    [](const fs::path& s, const fs::path&) { return (s / ".." / ".." / "elsewhere").string(); },
                    "Refusing to delete"},
        RefusedCase{"nested deeper",
                    [](const fs::path& s, const fs::path&) { return (s / "rain" / "..").string(); },
                    "Refusing to delete"},
        RefusedCase{"relative", [](const fs::path&, const fs::path&) { return std::string("rain"); },
                    "Refusing to delete"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) {
        // GoogleTest wants names of letters, digits and underscores, so "climbing out" becomes
        // "climbingout".
        std::string out;
        for (const char* p = info.param.name; *p; ++p) {
            if (std::isalnum(static_cast<unsigned char>(*p))) out += *p;
        }
        return out;
    });

// A link directly inside the folder may be removed, but as a link: following it would delete files
// that lie elsewhere.
TEST_F(ScreensaverPageTest, ALinkedFolderGoesWithoutWhatItPointsTo) {
    const fs::path target = home.path() / "elsewhere";
    fs::create_directories(target);
    std::ofstream(target / "precious.txt") << "data";
    fs::create_directory_symlink(target, screensaversDir() / "linked");
    makeView();
    ScreensaverMetadata meta;
    meta.id = "linked";
    meta.directory = (screensaversDir() / "linked").string();
    std::string error;
    EXPECT_TRUE(view->uninstallScreensaver(meta, error)) << error;
    // symlink_status looks at the link itself. A plain exists follows it and would also report a
    // dangling link as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(screensaversDir() / "linked")));
    EXPECT_TRUE(fs::exists(target / "precious.txt"));
}

// Unlike a missing folder, which counts as removed, an error from the file system has to be
// reported as a failure.
TEST_F(ScreensaverPageTest, AFailedDeleteReportsTheSystemsReason) {
    makeView();
    ScreensaverMetadata meta;
    meta.id = "long";
    // A name longer than any file name may be: the removal fails on the name itself.
    meta.directory = (screensaversDir() / std::string(300, 'a')).string();
    view->selectedScreensaverId = "long";
    std::string error;
    EXPECT_FALSE(view->uninstallScreensaver(meta, error));
    EXPECT_EQ(error.rfind("Failed to delete screensaver directory: ", 0), 0u) << error;
    // Longer than the fixed part, so the system's reason really is appended.
    EXPECT_GT(error.size(), std::string("Failed to delete screensaver directory: ").size());
    EXPECT_EQ(view->selectedScreensaverId, "long");
}

} // namespace
} // namespace ovrin
