/*
 * Drives the catalogue's browse tab against a local TLS server and checks what its list and detail
 * columns show. A test puts a catalogue on the server or into the cache file, then openTab stores
 * the index address, makes the view and hosts it. From then on the frame hook compares the index's
 * snapshot with the view's signature and refills the columns marked dirty. Tests steer by clicks
 * and typing, or by setting a field of the view together with its dirty flag, and read the result
 * from the widgets' texts. The cache has to be written before openTab, which already runs the
 * first frames.
 */
#include "tests/plugins/catalogue/manager/ManagerFixture.h"

#include <gmock/gmock.h>

#include "lumo/Box.h"
#include "lumo/LumoHost.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Combo.h"
#include "lumo/controls/Overlay.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/text/Clipboard.h"
#include "lumo/text/TextField.h"
#include "plugins/catalogue/manager/ManagerWidgets.h"
#include "tests/support/HttpServer.h"
#include "tests/support/HttpServerSuite.h"
#include "tests/support/WaitUntil.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using test::HttpServer;
using test::ScopedEnv;
using test::waitUntil;
using test::writeFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The digest is "aa" followed by the id, so a test can tell from it which entry was handed over:
// "mem" gives "aamem". The source address points at loopback port 1 and not at the test server.
nlohmann::json entry(const std::string& id, const std::string& name, const std::string& category,
                     const std::string& extra = "{}") {
    nlohmann::json e = {{"id", id},          {"name", name},       {"category", category},
                        {"version", "1.2"},  {"author", "Ann Example"},
                        {"description", "Watches " + name},        {"sha256", "aa" + id},
                        {"source_url", "https://127.0.0.1:1/" + id + ".zip"}};
    // update() replaces keys that are already there, so `extra` can override a default as well as
    // add a field. Malformed JSON in `extra` throws.
    e.update(nlohmann::json::parse(extra));
    return e;
}

// Plug-ins in the categories alpha, Beta and none, and a screensaver filed under alpha.
std::string catalogue() {
    nlohmann::json doc = {{"schema_version", 1}, {"updated_at", "2026-12-01"}};
    // The override makes "disk" the one entry with "mount" in its description, and neither its
    // name nor its id contains the word, so a hit on it proves that descriptions are searched.
    doc["plugins"] = {entry("disk", "Disk Usage", "alpha", R"({"description": "df per MOUNT"})"),
                      entry("load", "Load Average", "Beta"), entry("plain", "Plain Probe", ""),
                      entry("mem", "Memory", "alpha", R"({"ovrin_min_version": "0.30"})")};
    doc["screensavers"] = {entry("rain", "Rain", "alpha")};
    return doc.dump();
}

// The browse tab hosted on its own, with the catalogue part of the frame's per-frame hook (follow the index's
// signature, repopulate what is dirty), so the tab's own methods are exercised as the frame will drive them.
class BrowseTabTest : public test::WithTlsServer<test::ManagerFixture> {
protected:
    // The shell's window under the hosted views: a Context lays out its layers only with a root.
    BrowseTabTest() { driver.context.setRoot(lumo::makeBox()); }
    // tab_ belongs to this class and is destroyed before the base that holds the driver, so the
    // host must let go of it here. hosted_ covers a test that ends before openTab has added it.
    ~BrowseTabTest() override {
        if (hosted_) driver.host.remove(tab_);
    }

    static std::string url(const std::string& path) { return server_->baseUrl() + path; }

    // A file written as "grouping.json" is fetched under "/files/grouping.json"; tests pass that
    // longer path to openTab.
    void serveCatalogue(const std::string& name, const std::string& body) { writeFile(server_->root() / name, body); }

    void writeCache(const std::string& body) {
        fs::create_directories(configDir() / "cache");
        writeFile(configDir() / "cache" / "marketplace_index.json", body);
    }

    // The address is set before the view is made, so that a fetch started by the first build
    // already goes to the test server. On return three frames have run, but a fetch may still be
    // under way; settleFetch waits for it.
    void openTab(const std::string& indexPath) {
        settings.set("plugins.marketplace.index_url", url(indexPath));
        makeView();
        tab_.build = [this] {
            auto root = lumo::makeBox();
            root->setPadding(16);
            root->gap = 8;
            view->buildBrowseTab(*root);
            return std::unique_ptr<lumo::Widget>(std::move(root));
        };
        tab_.onUpdate = [this] { followIndex(); };
        driver.host.add(tab_);
        hosted_ = true;
        tab_.open = true;
        tab_.dirty = true;
        driver.frames(3);
    }

    // Stands in for the frame's own hook. It compares browseSignature but does not store it, so
    // the view has to bring it up to date while repopulating, or the columns would be rebuilt on
    // each frame.
    void followIndex() {
        if (view->browseListBox) {
            const auto s = index->snapshot();
            // The status is part of the signature because a failed fetch can leave date and entry
            // count as they were, and the tab still has to show the failure.
            const std::string signature = s.updatedAt + "|" + std::to_string(static_cast<int>(s.status)) + "|" +
                                          std::to_string(s.entries.size());
            if (signature != view->browseSignature) view->browseListDirty = view->browseDetailDirty = true;
        }
        // Without its box a column cannot be filled, so the flag stays set until the box exists.
        // It is cleared after the rebuild, which means that a request raised during the rebuild is
        // dropped with it.
        if (view->browseListDirty && view->browseListBox) {
            view->populateBrowseList();
            view->browseListDirty = false;
        }
        if (view->browseDetailDirty && view->browseDetailBox) {
            view->rebuildBrowseDetail();
            view->browseDetailDirty = false;
        }
    }

    // Frames until no fetch is running.
    void settleFetch() {
        ASSERT_TRUE(waitUntil([&] {
            driver.frames(1);
            return index->snapshot().status != MarketplaceIndex::Status::Fetching;
        }));
        // The wait ends as soon as the status changes. These frames let the hook see the final
        // status and the rebuilt widgets be laid out before a test reads them.
        driver.frames(3);
    }

    // The texts of the list column: category headings and row titles, top to bottom.
    std::vector<std::string> listed() const {
        // An absent list box and an empty one both give an empty vector.
        std::vector<std::string> out;
        if (!view->browseListBox) return out;
        for (const auto& child : view->browseListBox->children) out.push_back(child->text());
        return out;
    }

    lumo::Widget* startingWith(const std::string& prefix) const {
        // rfind with position 0 can match at the very start only, which makes it a prefix test. It
        // serves messages whose tail varies.
        return driver.findWhere([&](lumo::Widget* w) { return w->text().rfind(prefix, 0) == 0; });
    }

    // Sets the selection without a click, so a test can also choose an id that the list does not
    // contain. The detail flag must be raised by hand because the signature does not cover the
    // selection.
    void select(const std::string& id) {
        view->selectedEntryId = id;
        view->browseDetailDirty = true;
        driver.frames(2);
    }

    // Install starts the entry's download for real; it is cancelled and taken up here (no error follows a cancel),
    // so that its progress dialog does not lie over the next click.
    void endDownload() {
        view->downloadCancel = true;
        ASSERT_TRUE(test::awaitDownload(*view, driver));
        driver.settleLayers();
        ASSERT_FALSE(view->urlInstallBusy);
    }

    // Names the test server's certificate bundle in the environment. As a member it is set before
    // the test body makes the view, and so before the first fetch.
    ScopedEnv ca_{"OVRIN_UITEST_CA_BUNDLE", server_->caBundle().string()};
    lumo::CallbackLumoHost tab_{"browse-tab-test", "Browse"};
    bool hosted_ = false;
};


// Byte order puts capitals before small letters: 'B' is 0x42, 'U' 0x55 and 'a' 0x61, so "alpha"
// comes after "Uncategorized". Its count of 3 is two plug-ins and the screensaver.
TEST_F(BrowseTabTest, FirstOpeningFetchesAndGroupsByCategoryInByteOrder) {
    serveCatalogue("grouping.json", catalogue());
    openTab("/files/grouping.json");
    // No cache: the first build starts the fetch at once.
    EXPECT_TRUE(driver.find("Refreshing...") || index->snapshot().status != MarketplaceIndex::Status::Fetching);
    settleFetch();
    EXPECT_THAT(listed(), ElementsAre("Beta (1)", "Load Average", "Uncategorized (1)", "Plain Probe", "alpha (3)",
                                      "Disk Usage", "Memory", "Rain"));
    EXPECT_TRUE(driver.find("Index updated: 2026-12-01")) << "the refresh row follows the finished fetch";
    // The cast gives null when the text belongs to some other kind of widget, so the assertion
    // checks the type as well as the presence.
    auto* refresh = dynamic_cast<lumo::Button*>(driver.find("Refresh Index"));
    ASSERT_TRUE(refresh);
    EXPECT_TRUE(refresh->enabled);
    EXPECT_TRUE(driver.find("Select a plugin from the list."));
    // The test wrote no cache, so this file can only come from the fetch.
    EXPECT_TRUE(fs::exists(configDir() / "cache" / "marketplace_index.json"));
}

TEST_F(BrowseTabTest, SearchAndKindFilterNarrowTheList) {
    writeCache(catalogue());
    openTab("/status/500");  // the cache is fresh: no fetch is made
    struct Case {
        const char* search;
        std::optional<uint8_t> kind;
        std::vector<std::string> rows;
    };
    // Headings count the rows that are left, not the whole category: "alpha" holds three entries,
    // shows (2) for kind 0, the plug-ins, and (1) for kind 1, the screensavers. A category with no
    // match loses its heading too.
    const Case cases[] = {
        {"ALPHA", std::nullopt, {"alpha (3)", "Disk Usage", "Memory", "Rain"}},  // category, case folded
        {"mount", std::nullopt, {"alpha (1)", "Disk Usage"}},                    // description
        {"plain", std::nullopt, {"Uncategorized (1)", "Plain Probe"}},           // name
        {"ann ex", std::nullopt, {"Beta (1)", "Load Average", "Uncategorized (1)", "Plain Probe", "alpha (3)",
                                  "Disk Usage", "Memory", "Rain"}},               // author
        {"MEM", std::nullopt, {"alpha (1)", "Memory"}},                           // id and name
        {"", uint8_t{1}, {"alpha (1)", "Rain"}},
        {"", uint8_t{0}, {"Beta (1)", "Load Average", "Uncategorized (1)", "Plain Probe", "alpha (2)", "Disk Usage",
                          "Memory"}},
        {"disk", uint8_t{1}, {}},  // screensavers only, search matching only a plug-in: an empty column
        {"nothing-like-it", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        view->browseSearchText = c.search;
        view->browseKindFilter = c.kind;
        // The index has not changed, so the signature stays the same and the hook would not refill
        // the list without this flag.
        view->browseListDirty = true;
        driver.frames(2);
        EXPECT_EQ(listed(), c.rows) << "search '" << c.search << "'";
    }
    // Typing into the field goes through the same path.
    view->browseSearchText.clear();
    // The last case leaves a search that matches nothing. Both filters go back to neutral so that
    // the typed text alone decides the result.
    view->browseKindFilter.reset();
    view->browseListDirty = true;
    driver.frames(2);
    driver.type(driver.findWhere([](lumo::Widget* w) { return dynamic_cast<lumo::TextField*>(w) != nullptr; }),
                "beta");
    driver.frames(2);
    EXPECT_EQ(view->browseSearchText, "beta");
    EXPECT_THAT(listed(), ElementsAre("Beta (1)", "Load Average"));
}

// Install must carry the digest and kind of the selected entry into the download. Two entries of
// different kinds are installed in turn, so values left over from the first would show in the
// second.
TEST_F(BrowseTabTest, ARowClickShowsTheEntryAndInstallHandsOverItsDigestAndKind) {
    writeCache(catalogue());
    openTab("/status/500");
    ASSERT_TRUE(driver.clickText("Memory"));
    driver.frames(2);
    EXPECT_EQ(view->selectedEntryId, "mem");
    EXPECT_TRUE(driver.find("Memory   v1.2"));
    // entry() sets no homepage, so the detail column must leave that section out.
    EXPECT_FALSE(driver.find("Homepage"));

    ASSERT_TRUE(driver.clickText("Install"));
    EXPECT_EQ(view->expectedSha256, "aamem");
    EXPECT_EQ(view->urlInstallKind, 0);
    endDownload();

    select("rain");
    ASSERT_TRUE(driver.clickText("Install"));
    EXPECT_EQ(view->expectedSha256, "aarain");
    EXPECT_EQ(view->urlInstallKind, 1);
    endDownload();
    // Gives the digest a known value, whatever the end of the download left there, for the check
    // after the refused click.
    view->expectedSha256 = "aarain";

    // While a download runs the button is disabled and a click changes nothing.
    view->urlInstallBusy = true;
    // The selection changes after the busy flag is set, so the page is rebuilt with the flag in
    // force. Had the click gone through, the digest would become "aadisk".
    select("disk");
    auto* install = dynamic_cast<lumo::Button*>(driver.find("Install"));
    ASSERT_TRUE(install);
    EXPECT_FALSE(install->enabled);
    driver.click(install);
    EXPECT_EQ(view->expectedSha256, "aarain");

    // A selection that left the index falls back to the hint.
    select("gone");
    EXPECT_TRUE(driver.find("Select a plugin from the list."));
}

// A usable cache means that opening makes no fetch, so the failure line may appear only after the
// click on Refresh. The rows must outlast the failure.
TEST_F(BrowseTabTest, AFailedRefreshKeepsTheCachedRowsUnderAnAmberLineNamingTheSetting) {
    writeCache(catalogue());
    openTab("/status/404");
    EXPECT_FALSE(startingWith("Last fetch failed ("));
    ASSERT_TRUE(driver.clickText("Refresh Index"));
    settleFetch();
    lumo::Widget* line = startingWith("Last fetch failed (");
    ASSERT_TRUE(line);
    EXPECT_THAT(line->text(), HasSubstr("Server returned HTTP 404"));
    EXPECT_THAT(line->text(), HasSubstr("Check \"Marketplace index URL\" in Settings > Plugins."));
    EXPECT_THAT(line->text(), Not(HasSubstr("plugins.marketplace.index_url"))) << "the label, not the key";
    // Three headings and five entries, as in the cached catalogue.
    EXPECT_EQ(listed().size(), 8u);
    auto* refresh = dynamic_cast<lumo::Button*>(driver.find("Refresh Index"));
    ASSERT_TRUE(refresh) << "the button must not keep saying Refreshing... after the fetch ended";
    EXPECT_TRUE(refresh->enabled);
}

// With no cache and a failing server there are no rows to fall back on, so the notice takes the
// place of the list and its search field.
TEST_F(BrowseTabTest, WithNothingToShowTheRedNoticeReplacesTheListUntilAFetchSucceeds) {
    openTab("/status/500");
    settleFetch();
    EXPECT_TRUE(startingWith("Couldn't reach the marketplace index: Server returned HTTP 500"));
    lumo::Widget* hint = startingWith("Check \"Marketplace index URL\" in Settings > Plugins, then click Refresh");
    ASSERT_TRUE(hint);
    EXPECT_THAT(hint->text(), Not(HasSubstr("plugins.marketplace.index_url")));
    EXPECT_FALSE(driver.find("Search marketplace..."));
    // Accepts either of two states: the column has no rows, or its first row cannot be found among
    // the widgets on show.
    EXPECT_TRUE(listed().empty() || !driver.find(listed().front()));

    serveCatalogue("recovered.json", catalogue());
    // The address changes while the tab is open, so the refresh has to read the setting afresh and
    // not keep the one from when the view was made.
    settings.set("plugins.marketplace.index_url", url("/files/recovered.json"));
    ASSERT_TRUE(driver.clickText("Refresh Index"));
    settleFetch();
    EXPECT_FALSE(startingWith("Couldn't reach the marketplace index"));
    EXPECT_TRUE(driver.find("Load Average"));
}

TEST_F(BrowseTabTest, OnlyPlainWebHomepagesGetTheOpenButtonAndReachTheOpenerAsOneArgument) {
    const fs::path bin = home.path() / "bin";
    const fs::path log = home.path() / "opened.txt";
    fs::create_directories(bin);
    writeFile(bin / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() +
                                    "'; done\nprintf -- '--\\n' >> '" + log.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));

    struct Case {
        const char* homepage;
        bool offered;
    };
    // Two addresses are accepted, one with a query whose '&' a shell would act on. The refused
    // ones have another scheme, a quote, a blank or a line feed in them, or nothing after the
    // scheme.
    const Case cases[] = {
        {"https://example.org/probe", true},
        {"http://example.org/x?y=1&z=2", true},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"https://example.org/a\"b", false},
        {"https://example.org/a b", false},
        {"https://example.org/\nrm -rf ~", false},
        {"https://", false},
        {"mailto:ann@example.org", false},
    };
    nlohmann::json doc = {{"schema_version", 1}, {"plugins", nlohmann::json::array()}};
    // The id carries the index of its case, so "h3" is the entry for cases[3]. The homepage is set
    // through the JSON object, which escapes the quote and the line feed on dump.
    for (size_t i = 0; i < std::size(cases); ++i) {
        nlohmann::json e = entry("h" + std::to_string(i), "Home " + std::to_string(i), "web");
        e["homepage"] = cases[i].homepage;
        doc["plugins"].push_back(e);
    }
    writeCache(doc.dump());
    openTab("/status/500");
    // Each launch is awaited before the next, so the recorded lines of two openers cannot interleave.
    std::string expected;
    for (size_t i = 0; i < std::size(cases); ++i) {
        select("h" + std::to_string(i));
        lumo::Widget* open = driver.find("Open in browser");
        EXPECT_EQ(open != nullptr, cases[i].offered) << cases[i].homepage;
        lumo::Widget* copy = driver.find("Copy URL to clipboard");
        EXPECT_EQ(copy != nullptr, cases[i].offered) << cases[i].homepage;
        // A refused address has no buttons to click and adds nothing to the expected record.
        if (!open || !copy) continue;
        driver.click(copy);
        EXPECT_EQ(lumo::clipboardGetText(), cases[i].homepage);
        // Looked up again rather than reusing `open`, so that a rebuild caused by the copy click
        // cannot leave a stale pointer.
        driver.click(driver.find("Open in browser"));
        expected += std::string(cases[i].homepage) + "\n--\n";
        std::string seen;
        EXPECT_TRUE(waitUntil([&] {
            seen = fs::exists(log) ? test::readFile(log) : "";
            // The record grows with each launch and is compared whole. Waiting for at least the
            // expected length lets a surplus argument end the wait, after which the exact
            // comparison reports it.
            return seen.size() >= expected.size();
        }));
        EXPECT_EQ(seen, expected);
    }
}

} // namespace
} // namespace ovrin
