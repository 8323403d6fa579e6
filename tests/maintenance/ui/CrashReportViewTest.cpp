// The crash-report modal over a real reporter on a scratch configuration folder, driven as a user drives it. No
// server is needed: the first pages come from a crash file, and an upload to a closed loopback port fails.
#include "maintenance/ui/CrashReportView.h"

#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "lumo/Box.h"
#include "lumo/InputEvent.h"
#include "lumo/Widget.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Overlay.h"
#include "lumo/text/Clipboard.h"
#include "maintenance/CrashReporter.h"
#include "tests/connections_ui/UiDriver.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using State = CrashReporter::State;

constexpr const char* kCrashText = "{\"signal\": 11, \"timestamp\": 1700000000}\n---\n0  0x401000  crashHere\n";
constexpr const char* kCrashTitle = "Ovrin tripped over its own laces.";
constexpr const char* kBundleTitle = "Bundle's all wrapped up.";

class CrashReportViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.addSection(makeGeneralSettings());
        settings.set("general.crash_reporting", std::string("ask"));
        fs::create_directories(dir / "crash");
        test::writeFile(crashFile, kCrashText);
        reporter = std::make_unique<CrashReporter>(settings, dir.path().string());
        view = std::make_unique<CrashReportView>(*reporter);
        view->openLink = [this](const std::string& url) { opened.push_back(url); };
        ui.context.setRoot(lumo::makeBox());
        ui.host.add(*view);
    }
    void TearDown() override { ui.host.remove(*view); }

    // A start-up that finds the crash file: the view opens itself at the next frame.
    void startUp() {
        reporter->checkPendingReports();
        // The loop's turns until the crash file's frames are named on their worker and its report made.
        ASSERT_TRUE(test::waitUntil([&] {
            reporter->pollUpload();
            ui.frames(1);
            return !reporter->namingFrames();
        }));
        // The page may grow to its content a few frames after it opens.
        ui.frames(10);
    }
    // The command and the Help menu's entry.
    void supportBundle() {
        generateSupportBundle(*reporter);
        view->showFirstPage();
        ui.frames(10);
    }
    // The loop's turns until the upload has ended, then a frame for the page.
    bool waitForUpload() {
        const bool ended = test::waitUntil(
            [&] {
                reporter->pollUpload();
                ui.frames(1);
                return reporter->state() != State::Sending;
            },
            std::chrono::seconds(30));
        ui.frames(2);
        return ended;
    }
    std::vector<std::string> buttons() const {
        std::vector<std::string> found;
        ui.findWhere([&](lumo::Widget* w) {
            if (w->role() == lumo::RoleButton) found.push_back(w->text());
            return false;
        });
        return found;
    }
    // The size the host gave the page's scene.
    lumo::Size shownSize() const {
        const lumo::Widget* scene = view->hostOverlay ? view->hostOverlay->content : nullptr;
        return scene ? lumo::Size{scene->width, scene->height} : lumo::Size{};
    }
    bool shows(const std::string& text) const { return ui.find(text) != nullptr; }
    // The first page's own height, or more when its laid-out content needs it: its lowest button is never cut off.
    void expectFirstPageFits() {
        const lumo::Size size = shownSize();
        EXPECT_EQ(size.w, 540);
        EXPECT_GE(size.h, 330);
        const lumo::Widget* scene = view->hostOverlay->content;
        const lumo::Widget* lowest = ui.find(reporter->isCrashReport() ? "Never ask again" : "Not now");
        ASSERT_NE(lowest, nullptr);
        EXPECT_LE(lowest->bounds.y + lowest->bounds.h, scene->bounds.y + scene->bounds.h - 20 + 0.5f)
            << "the last button is inside the page's padding ";
    }

    test::TempDir dir{"ovrin-crash-view"};
    fs::path crashFile = dir / "crash" / "crash-20231114221320.json";
    SettingsManager settings{(dir / "settings.json").string(), nullptr};
    std::unique_ptr<CrashReporter> reporter;
    std::unique_ptr<CrashReportView> view;
    std::vector<std::string> opened;
    test::UiDriver ui;
};

TEST_F(CrashReportViewTest, ACrashOffersFourButtonsAndASupportBundleThree) {
    startUp();
    ASSERT_TRUE(view->open) << "a pending crash opens the view by itself";
    EXPECT_TRUE(shows(kCrashTitle));
    EXPECT_TRUE(shows("It crashed during your last session. A quick report helps us find what snapped — and we never "
                      "include connection data, passwords, or terminal content."));
    EXPECT_EQ(buttons(), (std::vector<std::string>{"Send it", "View Report", "Not now", "Never ask again"}));
    expectFirstPageFits();
    auto* never = static_cast<lumo::Button*>(ui.find("Never ask again"));
    EXPECT_FLOAT_EQ(never->textScale, 1.0f);
    EXPECT_FLOAT_EQ(static_cast<lumo::Button*>(ui.find("Send it"))->textScale, 1.4f);

    supportBundle();
    EXPECT_TRUE(shows(kBundleTitle));
    EXPECT_FALSE(shows(kCrashTitle));
    EXPECT_TRUE(shows("We packed up system info and recent logs to help us dig in. No connection data, passwords, or "
                      "terminal content — give it a look before you send."));
    EXPECT_EQ(buttons(), (std::vector<std::string>{"Send it", "View Report", "Not now"}));
    expectFirstPageFits();
    EXPECT_TRUE(fs::exists(crashFile)) << "the replaced crash report is offered again at the next start";
}

// Every character of the report, with a line break after each "\n" of its strings: the log tail a line at a time.
TEST(ReportForReadingTest, BreaksAfterEscapedLineFeedsOnly) {
    EXPECT_EQ(reportForReading("{\n  \"log_tail\": \"a\\nb \\\\n c\\n\",\n  \"x\": 1\n}"),
              "{\n  \"log_tail\": \"a\\n\nb \\\\n c\\n\",\n  \"x\": 1\n}");
}

TEST_F(CrashReportViewTest, TheReportPageShowsTheExactTextAndCopiesIt) {
    startUp();
    const std::string report = reporter->reportText();
    ASSERT_NE(report.find('\n'), std::string::npos) << "a report of several lines: " << report;
    lumo::clipboardSetText("something else");

    ASSERT_TRUE(ui.clickText("View Report"));
    ui.frames(2);
    EXPECT_TRUE(shows("Report Contents"));
    const lumo::Widget* text = ui.find(reportForReading(report));
    ASSERT_NE(text, nullptr) << "one paragraph holding the whole report";
    // Wrapped to the page, however long the log tail's line: nothing runs off its right edge.
    const lumo::Widget* scene = view->hostOverlay->content;
    EXPECT_LE(text->bounds.x + text->bounds.w, scene->bounds.x + scene->bounds.w - 20 + 0.5f);
    EXPECT_EQ(shownSize(), (lumo::Size{540, 520}));
    EXPECT_FALSE(shows("Copied to the clipboard"));

    ASSERT_TRUE(ui.clickText("Copy report"));
    ui.frames(2);
    EXPECT_EQ(lumo::clipboardGetText(), report);
    EXPECT_TRUE(shows("Copied to the clipboard"));

    ASSERT_TRUE(ui.clickText("Back"));
    ui.frames(10);
    EXPECT_TRUE(shows(kCrashTitle));
    EXPECT_FALSE(shows("Copied to the clipboard"));
    expectFirstPageFits();
    ASSERT_TRUE(ui.clickText("View Report"));
    ui.frames(2);
    EXPECT_FALSE(shows("Copied to the clipboard")) << "Back forgets the copy";

    // Copied, then a support bundle takes the report's place without "Back": its page says nothing was copied.
    ASSERT_TRUE(ui.clickText("Copy report"));
    ui.frames(2);
    generateSupportBundle(*reporter);
    view->showFirstPage();
    ui.frames(10);
    ASSERT_TRUE(ui.clickText("View Report"));
    ui.frames(2);
    EXPECT_FALSE(shows("Copied to the clipboard")) << "a new report has not been copied";
}

// Escape puts the question off: the modal stays closed, a support bundle is dropped and a crash file is kept for
// the next start.
TEST_F(CrashReportViewTest, EscapePutsTheQuestionOff) {
    for (const bool crash : {true, false}) {
        SCOPED_TRACE(crash ? "crash report" : "support bundle");
        if (crash) startUp();
        else supportBundle();
        ASSERT_TRUE(view->open);
        ASSERT_EQ(reporter->isCrashReport(), crash);
        ui.key(lumo::KeyEscape);
        EXPECT_TRUE(test::waitUntil(
            [&] {
                ui.frames(1);
                return !view->open;
            },
            std::chrono::seconds(10)))
            << "Escape closes the modal";
        ui.frames(10);
        EXPECT_FALSE(view->open) << "not asked again";
        EXPECT_FALSE(shows(crash ? kCrashTitle : kBundleTitle));
        EXPECT_EQ(reporter->state(), State::Idle);
        EXPECT_TRUE(fs::exists(crashFile)) << "offered again at the next start";
    }
    // The next start offers the crash again.
    reporter = std::make_unique<CrashReporter>(settings, dir.path().string());
    ui.host.remove(*view);
    view = std::make_unique<CrashReportView>(*reporter);
    ui.host.add(*view);
    startUp();
    EXPECT_TRUE(view->open);
    EXPECT_TRUE(shows(kCrashTitle));
}

struct EndingCase {
    const char* button;
    const char* settingAfter;
};

class CrashReportEndingTest : public CrashReportViewTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(CrashReportEndingTest, TheButtonEndsTheQuestionAndTheCrashFile) {
    const EndingCase& c = GetParam();
    startUp();
    ASSERT_TRUE(ui.clickText(c.button));
    ui.frames(3);
    EXPECT_FALSE(view->open) << c.button;
    EXPECT_EQ(reporter->state(), State::Idle) << c.button;
    EXPECT_FALSE(fs::exists(crashFile)) << c.button << ": the same crash is not offered again";
    ASSERT_TRUE(settings.save());
    EXPECT_NE(test::readFile(dir / "settings.json").find(std::string("\"") + c.settingAfter + "\""),
              std::string::npos)
        << c.button;
    EXPECT_EQ(settings.getString("general.crash_reporting"), c.settingAfter) << c.button;
}

INSTANTIATE_TEST_SUITE_P(Buttons, CrashReportEndingTest,
                         ::testing::Values(EndingCase{"Not now", "ask"}, EndingCase{"Never ask again", "disabled"}),
                         [](const auto& info) { return std::string(info.param.settingAfter); });

TEST_F(CrashReportViewTest, AFailedUploadOffersRetryMailAndTheSupportBundle) {
    test::ScopedEnv base("OVRIN_CRASH_REPORT_BASE_URL", "http://127.0.0.1:1");
    startUp();
    ASSERT_TRUE(ui.clickText("Send it"));
    ui.frames(2);
    EXPECT_TRUE(shows("Sending it over…"));
    EXPECT_TRUE(buttons().empty()) << "no action while sending";
    EXPECT_EQ(shownSize(), (lumo::Size{540, 160}));

    ASSERT_TRUE(waitForUpload());
    ASSERT_EQ(reporter->state(), State::Failed);
    EXPECT_TRUE(shows("Well, this is embarrassing."));
    EXPECT_TRUE(shows(CrashReportView::kSupportAddress));
    ASSERT_FALSE(reporter->lastError().empty());
    EXPECT_TRUE(shows("(" + reporter->lastError() + ")")) << reporter->lastError();
    EXPECT_EQ(reporter->lastError().rfind("Network error: ", 0), 0u) << reporter->lastError();
    EXPECT_EQ(buttons(), (std::vector<std::string>{"Retry", "Email support", "Close"}));
    EXPECT_EQ(shownSize(), (lumo::Size{540, 360}));

    ASSERT_TRUE(ui.clickText("Email support"));
    EXPECT_EQ(opened, (std::vector<std::string>{"mailto:support@ovrin.app?subject=Ovrin%20support%20bundle"}));
    EXPECT_TRUE(shows("Well, this is embarrassing.")) << "the mail link leaves the page as it is";

    ASSERT_TRUE(ui.clickText("Retry"));
    ui.frames(2);
    EXPECT_TRUE(shows("Sending it over…"));
    ASSERT_TRUE(waitForUpload());
    EXPECT_TRUE(shows("Well, this is embarrassing.")) << "the same report failed again";
    EXPECT_TRUE(fs::exists(crashFile)) << "a failed report keeps its crash file";

    supportBundle();
    EXPECT_TRUE(view->open);
    EXPECT_TRUE(shows(kBundleTitle));
    EXPECT_EQ(buttons(), (std::vector<std::string>{"Send it", "View Report", "Not now"}));
    expectFirstPageFits();
}

TEST_F(CrashReportViewTest, CloseAfterAFailureDropsTheCrashFile) {
    test::ScopedEnv base("OVRIN_CRASH_REPORT_BASE_URL", "http://127.0.0.1:1");
    startUp();
    ASSERT_TRUE(ui.clickText("Send it"));
    ui.frames(1);
    ASSERT_TRUE(waitForUpload());
    ASSERT_TRUE(ui.clickText("Close"));
    ui.frames(3);
    EXPECT_FALSE(view->open);
    EXPECT_EQ(reporter->state(), State::Idle);
    EXPECT_FALSE(fs::exists(crashFile));
}

} // namespace
} // namespace ovrin
