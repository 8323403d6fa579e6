#include "tests/plugins/catalogue/manager/ManagerFixture.h"

#include "app/platform/SigV4Signer.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/text/TextField.h"
#include "tests/plugins/catalogue/ZipFixture.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/HttpServer.h"
#include "tests/support/HttpServerSuite.h"
#include "tests/support/WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::HttpServer;
using ::testing::HasSubstr;

std::string script(const std::string& id, const std::string& body = "function collect(ssh) return '' end\n") {
    return "plugin = { id = \"" + id + "\", name = \"Name " + id + "\", version = \"1.0.0\" }\n" + body;
}

json package(const std::string& folder, const std::string& text, const json& extra = json::array()) {
    json entries = json::array({{{"name", folder + "/plugin.lua"}, {"text", text}}});
    for (const auto& e : extra) entries.push_back(e);
    return {{"entries", entries}};
}

// Every file below a folder with its bytes, leaving out the given sub-folders.
std::map<std::string, std::string> tree(const fs::path& root, const std::vector<fs::path>& skip = {}) {
    std::map<std::string, std::string> files;
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
        if (std::find(skip.begin(), skip.end(), it->path()) != skip.end()) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) files[fs::relative(it->path(), root).string()] = test::readFile(it->path());
    }
    return files;
}

// One TLS server for the suite; every test has its own configuration, temporary folder and view.
class UrlInstallTest : public test::WithTlsServer<test::ManagerFixture> {
protected:
    void ready() {
        makeView();
        openInstalled();
        view->plugins = engine->plugins();
    }
    static std::string url(const std::string& path) { return server_->baseUrl() + path; }
    std::string publish(const std::string& name, const json& layout) {
        test::writeZip(server_->root() / name, layout);
        return url("/files/" + name);
    }
    static std::string published(const std::string& name) { return server_->root() / name; }
    std::vector<std::string> downloadLeftovers() const {
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(home.path() / "tmp"))
            if (e.path().filename().string().starts_with("ovrin-plugin-url-")) left.push_back(e.path().string());
        return left;
    }
    lumo::TextField* urlField() {
        return static_cast<lumo::TextField*>(
            driver.findWhere([](lumo::Widget* w) { return dynamic_cast<lumo::TextField*>(w) != nullptr; }));
    }

    test::ScopedEnv ca_{"OVRIN_UITEST_CA_BUNDLE", server_->caBundle().string()};
};


TEST_F(UrlInstallTest, AddressDialogTakesOnlyHttps) {
    ready();
    for (const auto& [typed, error] : std::vector<std::pair<std::string, std::string>>{
             {"   ", "Enter a URL."},
             {"HTTPS://example.org/p.zip", "URL must start with https://"},
             {"http://example.org/p.zip", "URL must start with https://"},
             {"https:/", "URL must start with https://"}}) {
        view->showUrlInputDialog();
        driver.frames(2);
        driver.type(urlField(), typed);
        driver.clickText("Download");
        EXPECT_TRUE(driver.find(error)) << typed;
        EXPECT_FALSE(view->urlInstallBusy) << typed;
        driver.clickText("Cancel");
        driver.settleLayers();
    }
}

TEST_F(UrlInstallTest, InstallFromAnAddressShowsTheCommandsAndRecordsTheSource) {
    ready();
    const std::string address = publish("netwatch.zip", package("netwatch-1.0", script("netwatch",
                                                                   "function collect(ssh)\n"
                                                                   "  return ssh:exec(\"cat /proc/loadavg\")\nend\n")));
    const std::string withSecrets = "https://user:s3cret@" + address.substr(8) + "?token=t0ken#frag";
    test::CapturedLog log;
    view->showUrlInputDialog();
    driver.frames(2);
    driver.type(urlField(), "  " + withSecrets + " \t");
    driver.clickText("Download");
    ASSERT_TRUE(view->urlInstallBusy);
    EXPECT_TRUE(driver.find("Downloading Plugin"));
    ASSERT_TRUE(test::awaitDownload(*view, driver));
    EXPECT_FALSE(driver.find("Downloading Plugin"));
    ASSERT_TRUE(driver.find("Install plugin \"Name netwatch\"?")) << view->importError;
    EXPECT_TRUE(driver.find("• cat /proc/loadavg"));
    EXPECT_FALSE(driver.find("• (dynamic — argument is not a literal string)"));

    driver.clickText("Install");
    driver.frames(30);
    const fs::path folder = pluginsDir() / "netwatch";
    ASSERT_TRUE(fs::exists(folder / "plugin.lua"));
    const json source = json::parse(test::readFile(folder / "source.json"));
    EXPECT_EQ(source["source_url"], withSecrets);
    EXPECT_EQ(source["sha256"], http::sha256FileHex(published("netwatch.zip")));
    EXPECT_EQ(source["plugin_version"], "1.0.0");
    EXPECT_TRUE(downloadLeftovers().empty());
    // The address is logged with its scheme, host and path only.
    for (const auto& e : log.entries()) {
        EXPECT_THAT(e.text, ::testing::Not(HasSubstr("s3cret")));
        EXPECT_THAT(e.text, ::testing::Not(HasSubstr("t0ken")));
    }
    EXPECT_GT(log.count(spdlog::level::info, "Plugin 'netwatch' installed from URL: " + address), 0);
}

// Each hostile download ends in the error dialog with its sentence, or, for what can only be flagged, in a
// confirmation that says so; nothing outside the plug-in and screensaver folders changes and no download is left.
struct Hostile {
    const char* name;
    std::function<std::string(UrlInstallTest&)> setup;  // publishes, sets the view's fields, returns the address
    const char* error;                                  // a fragment of the error dialog's text, or null
    const char* flagged;                                // a line of the confirmation, or null
};

void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }

std::string badId(UrlInstallTest& t, const std::string& id);

class HostileDownloadTest : public UrlInstallTest, public ::testing::WithParamInterface<Hostile> {
public:
    using UrlInstallTest::publish;
    using UrlInstallTest::url;
    PluginManagerView& theView() { return *view; }
};

std::string badId(UrlInstallTest& t, const std::string& id) {
    auto& h = static_cast<HostileDownloadTest&>(t);
    return h.publish("badid.zip", package("pkg", script(id)));
}

std::string withExpectedHash(HostileDownloadTest& t, const std::string& hash) {
    const std::string address = t.publish("hashed.zip", package("hashed", script("hashed")));
    t.theView().expectedSha256 = hash.empty() ? "" : hash;
    return address;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST_P(HostileDownloadTest, IsRefusedOrFlagged) {
    const Hostile& c = GetParam();
    ready();
    const auto before = tree(home.path(), {pluginsDir(), screensaversDir(), configDir() / "plugins.db"});
    view->startUrlInstall(c.setup(*this));
    ASSERT_TRUE(test::awaitDownload(*view, driver)) << c.name;
    if (c.error) {
        EXPECT_TRUE(driver.find("Plugin Import Error")) << c.name;
        EXPECT_THAT(view->importError, HasSubstr(c.error)) << c.name;
        EXPECT_TRUE(driver.find(view->importError)) << c.name;
    } else {
        EXPECT_TRUE(driver.find(c.flagged)) << c.name << ": " << view->importError;
        driver.clickText("Cancel");
        driver.frames(30);
    }
    EXPECT_TRUE(downloadLeftovers().empty()) << c.name;
    EXPECT_EQ(tree(home.path(), {pluginsDir(), screensaversDir(), configDir() / "plugins.db"}), before) << c.name;
    EXPECT_TRUE(fs::is_empty(pluginsDir())) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    UrlInstall, HostileDownloadTest,
    ::testing::Values(
        Hostile{"id climbing out", [](UrlInstallTest& t) { return badId(t, "../../.ssh"); }, "Downloaded archive is invalid: Invalid plugin: Invalid plugin id '",
                nullptr},
        Hostile{"absolute id", [](UrlInstallTest& t) { return badId(t, "/x"); }, "Downloaded archive is invalid: Invalid plugin: Invalid plugin id '", nullptr},
        Hostile{"id with a slash", [](UrlInstallTest& t) { return badId(t, "a/b"); }, "Downloaded archive is invalid: Invalid plugin: Invalid plugin id '", nullptr},
        Hostile{"id of the parent", [](UrlInstallTest& t) { return badId(t, ".."); }, "Downloaded archive is invalid: Invalid plugin: Invalid plugin id '", nullptr},
        Hostile{"wrong recorded hash",
                [](UrlInstallTest& t) {
                    return withExpectedHash(static_cast<HostileDownloadTest&>(t), std::string(64, 'a'));
                },
                "does not match the marketplace index's recorded hash", nullptr},
        Hostile{"recorded hash that is no digest",
                [](UrlInstallTest& t) { return withExpectedHash(static_cast<HostileDownloadTest&>(t), "abc"); },
                "does not match the marketplace index's recorded hash", nullptr},
        Hostile{"one byte over the cap",
                [](UrlInstallTest& t) { return static_cast<HostileDownloadTest&>(t).url("/bytes/5242881"); },
                "Download exceeded the maximum allowed size (5 MiB)", nullptr},
        Hostile{"redirect to plain http",
                [](UrlInstallTest& t) {
                    auto& h = static_cast<HostileDownloadTest&>(t);
                    const std::string https = h.publish("plain.zip", package("plain", script("plain")));
                    return h.url("/redirect-to?http://" + https.substr(8));
                },
                "Network error: ", nullptr},
        Hostile{"zip bomb",
                [](UrlInstallTest& t) {
                    return static_cast<HostileDownloadTest&>(t).publish(
                        "bomb.zip", package("bomb", script("bomb"),
                                            json::array({{{"name", "bomb/zeros.bin"}, {"zeros", 200 * 1024 * 1024}}})));
                },
                "Downloaded archive is invalid: ", nullptr},
        Hostile{"exec reached by indexing",
                [](UrlInstallTest& t) {
                    return static_cast<HostileDownloadTest&>(t).publish(
                        "evasive.zip", package("evasive", script("evasive", "function collect(ssh)\n"
                                                                            "  return ssh[\"exec\"](ssh, 'rm -rf ~')\n"
                                                                            "end\n")));
                },
                nullptr,
                "• (dynamic — the script passes the ssh table on, indexes it by a computed name or builds code at run "
                "time, so it may run anything)"}),
    [](const ::testing::TestParamInfo<Hostile>& info) {
        std::string name;
        for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// A catalogue may publish its digests in capitals: the same digest, so the package installs.
// Quitting while a downloaded package waits for its confirmation: the view takes its temporary archive with it.
TEST_F(UrlInstallTest, AConfirmationOpenAtQuitLeavesNoDownloadBehind) {
    ready();
    const std::string address = publish("quitter.zip", package("quitter-1.0", script("quitter", "")));
    view->startUrlInstall(address);
    ASSERT_TRUE(test::awaitDownload(*view, driver));
    ASSERT_TRUE(driver.find("Install plugin \"Name quitter\"?")) << view->importError;
    ASSERT_FALSE(downloadLeftovers().empty());
    driver.context.clearLayers();
    driver.host.remove(*view);
    view.reset();
    EXPECT_TRUE(downloadLeftovers().empty());
    EXPECT_FALSE(fs::exists(pluginsDir() / "quitter"));
}

TEST_F(UrlInstallTest, CatalogueHashInCapitalsIsTheSameDigest) {
    ready();
    const std::string address = publish("capitals.zip", package("capitals", script("capitals")));
    view->expectedSha256 = upper(http::sha256FileHex(published("capitals.zip")));
    view->startUrlInstall(address);
    ASSERT_TRUE(test::awaitDownload(*view, driver));
    EXPECT_TRUE(driver.find("Install plugin \"Name capitals\"?")) << view->importError;
    EXPECT_TRUE(view->expectedSha256.empty());
    driver.clickText("Cancel");
    driver.frames(30);
    EXPECT_TRUE(downloadLeftovers().empty()) << "Cancel at the preview deletes the download";
}

TEST_F(UrlInstallTest, CancelStopsTheTransferQuicklyAndLeavesNothing) {
    ready();
    test::CapturedLog log;
    view->startUrlInstall(url("/drip/4000000/20"));
    ASSERT_TRUE(test::waitUntil([&] {
        view->tick();
        return view->downloadPercent.load() > 0;
    }));
    driver.frames(1);
    EXPECT_TRUE(driver.findWhere([](lumo::Widget* w) { return w->text().starts_with("Downloading… ") && w->text().ends_with("%"); }));
    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_TRUE(driver.clickText("Cancel"));
    ASSERT_TRUE(test::waitUntil([&] {
        view->tick();
        return view->downloadDone.load();
    }));
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(2));
    test::runInstallSteps(*view, driver, 30);
    EXPECT_FALSE(driver.find("Downloading Plugin"));
    EXPECT_FALSE(driver.find("Plugin Import Error"));
    EXPECT_TRUE(downloadLeftovers().empty());
    EXPECT_FALSE(view->urlInstallBusy);
    EXPECT_GT(log.count(spdlog::level::info, "Plugin URL install: download cancelled"), 0);
}

std::string screensaverZip(const std::string& id, const std::string& name) {
    return "screensaver = { id = \"" + id + "\", name = \"" + name + "\", author = \"Ann\", version = \"2.1.0\" }\n"
           "function frame(grid, t) end\n";
}

TEST_F(UrlInstallTest, CatalogueScreensaverIsConfirmedThenInstalled) {
    ready();
    const std::string address = publish(
        "waves.zip", {{"entries", json::array({{{"name", "waves/screensaver.lua"}, {"text", screensaverZip("waves", "Waves")}}})}});
    const std::string digest = http::sha256FileHex(published("waves.zip"));
    view->expectedSha256 = digest;
    view->urlInstallKind = 1;
    view->startUrlInstall(address);
    ASSERT_TRUE(test::awaitDownload(*view, driver));
    ASSERT_TRUE(driver.find("Install screensaver \"Waves\"?")) << view->importError;
    EXPECT_FALSE(fs::exists(screensaversDir() / "waves")) << "nothing before the confirmation";
    driver.clickText("Install");
    driver.frames(30);
    EXPECT_TRUE(driver.drawn("Installed Waves"));
    ASSERT_TRUE(fs::exists(screensaversDir() / "waves" / "screensaver.lua"));
    const json source = json::parse(test::readFile(screensaversDir() / "waves" / "source.json"));
    EXPECT_EQ(source["sha256"], digest);
    EXPECT_EQ(source["plugin_version"], "2.1.0");
    EXPECT_TRUE(downloadLeftovers().empty());
    EXPECT_TRUE(view->browseListDirty);

    // The same id again is refused, and the installed one stays as it is.
    const auto installed = tree(screensaversDir());
    view->expectedSha256 = digest;
    view->urlInstallKind = 1;
    view->startUrlInstall(address);
    ASSERT_TRUE(test::awaitDownload(*view, driver));
    EXPECT_EQ(view->importError, "A screensaver with id 'waves' is already installed. Remove it from the screensavers "
                                 "folder before reinstalling.");
    EXPECT_EQ(tree(screensaversDir()), installed);
    EXPECT_TRUE(downloadLeftovers().empty());
}

} // namespace
} // namespace ovrin
