// The credits modal over the table this build generated, driven as a user drives it: its cards, the licence texts
// from the build's assets, the cache of those texts, the website links and the two "Close" buttons.
#include "maintenance/ui/CreditsView.h"

#include "app/platform/Paths.h"
#include "lumo/Box.h"
#include "lumo/Widget.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Overlay.h"
#include "lumo/controls/Paragraph.h"
#include "tests/connections_ui/UiDriver.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the test in another working folder (the last place assets are looked for) and returns to the old one.
class ScopedCwd {
public:
    explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~ScopedCwd() { fs::current_path(old_); }
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    fs::path old_;
};

class CreditsViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        view.openLink = [this](const std::string& url) { opened.push_back(url); };
        ui.context.setRoot(lumo::makeBox());
        ui.host.add(view);
        view.open = true;
        ui.frames(10);
    }
    void TearDown() override { ui.host.remove(view); }

    template <class T>
    std::vector<T*> all(const std::function<bool(T*)>& pred) const {
        std::vector<T*> found;
        ui.findWhere([&](lumo::Widget* w) {
            if (auto* t = dynamic_cast<T*>(w); t && pred(t)) found.push_back(t);
            return false;
        });
        return found;
    }
    std::vector<lumo::Button*> buttons(const std::string& caption) const {
        return all<lumo::Button>([&](lumo::Button* b) { return b->label == caption; });
    }
    // The licence text shown in the topmost layer: its one paragraph in the plain text colour (the cards' are dim).
    lumo::Paragraph* licenseParagraph() const {
        auto found = all<lumo::Paragraph>([](lumo::Paragraph* p) { return p->colorKey == "text"; });
        return found.empty() ? nullptr : found.back();
    }

    CreditsView view;
    std::vector<std::string> opened;
    test::UiDriver ui;
};

TEST_F(CreditsViewTest, ListsOneCardPerEntryInTableOrderWithItsDetails) {
    const auto& entries = creditsEntries();
    ASSERT_FALSE(entries.empty()) << "the build wrote no credits table";

    std::vector<std::string> names;
    for (auto* label : all<lumo::Label>([](lumo::Label* l) { return l->scale == 1.5f; })) names.push_back(label->label);
    std::vector<std::string> expected;
    for (const auto& e : entries) expected.push_back(e.name);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(buttons("License").size(), entries.size());
    EXPECT_EQ(buttons("Website").size(), entries.size());

    const CreditsEntry& last = entries.back();
    for (const std::string& text : {last.version, last.license})
        EXPECT_FALSE(all<lumo::Label>([&](lumo::Label* l) { return l->label == text && l->colorKey == "textDim"; })
                         .empty())
            << text;
    EXPECT_FALSE(all<lumo::Paragraph>([&](lumo::Paragraph* p) { return p->label == last.attribution; }).empty());

    // The last card's "Website" hands over that entry's address, and only it.
    ui.click(buttons("Website").back());
    EXPECT_EQ(opened, std::vector<std::string>{last.website});
}

TEST_F(CreditsViewTest, LicenseShowsTheNameAboveTheBuildsLicenceFileWrappedToTheModal) {
    const char* bin = std::getenv("OVRIN_BINARY_DIR");
    ASSERT_NE(bin, nullptr);
    ScopedCwd cwd(bin);
    const CreditsEntry& first = creditsEntries().front();
    const std::string expected = readFile(fs::path(bin) / "assets" / "licenses" / first.licenseFile);
    ASSERT_FALSE(expected.empty()) << "the build copied no licence file for " << first.name;

    ui.click(buttons("License").front());
    ui.frames(10);

    lumo::Paragraph* text = licenseParagraph();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->label, expected);
    auto names = all<lumo::Label>([&](lumo::Label* l) { return l->label == first.name && l->scale == 1.7f; });
    ASSERT_EQ(names.size(), 1u);
    EXPECT_LT(names[0]->bounds.y + names[0]->bounds.h, text->bounds.y + 1) << "the name stands above the text";
    // Its lines stay lines, and none is drawn wider than the paragraph, which stays inside the modal's panel.
    EXPECT_FALSE(text->noWrap);
    const auto& layers = ui.context.layers();
    ASSERT_FALSE(layers.empty());
    EXPECT_LE(text->bounds.x + text->bounds.w, layers.back()->panel.x + layers.back()->panel.w);
    size_t wider = 0;
    for (size_t start = 0; start < expected.size();) {
        const size_t end = std::min(expected.find('\n', start), expected.size());
        const std::string line = expected.substr(start, end - start);
        if (ui.renderer.measureText(1.2f, line.c_str()).w > text->bounds.w) {
            ++wider;
            EXPECT_EQ(std::find(ui.renderer.texts.begin(), ui.renderer.texts.end(), line), ui.renderer.texts.end())
                << "drawn past the edge: " << line;
        }
        start = end + 1;
    }
    for (const std::string& drawn : ui.renderer.texts)
        if (expected.find(drawn) != std::string::npos && drawn.size() > 20)
            EXPECT_LE(ui.renderer.measureText(1.2f, drawn.c_str()).w, text->bounds.w + 0.5f) << drawn;
    EXPECT_GT(wider, 0u) << "the build's first licence has no line wider than the modal; the test shows nothing";
}

TEST_F(CreditsViewTest, AMissingLicenceNamesThePathTriedAndIsReadOnlyOnce) {
    test::TempDir dir{"ovrin-credits"};
    ScopedCwd cwd(dir.path());
    const std::string tried = executableDir() + "/assets/licenses/absent.txt";

    view.showLicense("Absent", "absent.txt");
    ui.frames(10);
    ASSERT_NE(licenseParagraph(), nullptr);
    EXPECT_EQ(licenseParagraph()->label,
              "License text not found: " + tried + "\n\nThis is a packaging bug - please file an issue.");

    // The file turns up where the search would now find it; the run keeps what it read the first time.
    fs::create_directories(dir / "assets" / "licenses");
    std::ofstream(dir / "assets" / "licenses" / "absent.txt") << "late text\n";
    ASSERT_EQ(findAssetPath("licenses/absent.txt"), "assets/licenses/absent.txt");
    ui.click(buttons("Close").back());
    ui.frames(30);
    view.showLicense("Absent", "absent.txt");
    ui.frames(10);
    EXPECT_EQ(licenseParagraph()->label.rfind("License text not found: " + tried, 0), 0u);
}

TEST_F(CreditsViewTest, EachCloseClosesItsOwnLayer) {
    ui.click(buttons("License").front());
    ui.frames(10);
    ASSERT_NE(licenseParagraph(), nullptr);
    ASSERT_EQ(buttons("Close").size(), 2u);

    // The licence modal's "Close" is the later of the two: it closes that modal alone.
    ui.click(buttons("Close").back());
    ui.frames(30);
    EXPECT_EQ(licenseParagraph(), nullptr);
    EXPECT_TRUE(view.open);
    ASSERT_EQ(buttons("Close").size(), 1u);
    EXPECT_EQ(buttons("License").size(), creditsEntries().size()) << "the credits stay under it";

    ui.click(buttons("Close").front());
    ui.frames(30);
    EXPECT_FALSE(view.open);
    EXPECT_TRUE(buttons("License").empty()) << "the credits layer went away";
}

} // namespace
} // namespace ovrin
