/*
 * Drives the browser model, and the SftpFs below it, through real SFTP requests to a test SSH
 * server. A test usually changes the tree directly with std::filesystem, asks for a listing, a
 * history step or a delete over SFTP, and then compares the answer with the disk. The session,
 * channel, file system and model are stacked, each built on a pointer to the one before, so they
 * are created in that order and released in reverse. A second fixture swaps in a server that sends
 * bad names and broken listings.
 */
#include "sftp/browser/SftpBrowserModel.h"
#include "sftp/channel/SftpChannel.h"
#include "ssh/SshSession.h"
#include "tests/support/SshTestHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace ovrin::test {
namespace {

namespace fs = std::filesystem;

// Keeps the order of the entries, so a comparison with the result also checks the sorting.
std::vector<std::string> names(const std::vector<SftpFileEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

// A browser over the fixture's server, which runs on this machine: the tree it browses is a local temp folder.
class SftpBrowserTest : public SshdTest {
protected:
    void SetUp() override {
        SshdTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so without this check
        // the next line would dereference a server that may not have started.
        if (HasFatalFailure()) return;
        session = std::make_unique<SshSession>(keyHop(*server));
        session->connect();
        channel = std::make_unique<SftpChannel>(session.get());
        sftp = std::make_unique<SftpFs>(channel.get());
        model = std::make_unique<SftpBrowserModel>(sftp.get());
    }
    // Each object was given a raw pointer to the one below it, so the users go first and the
    // session last, before the base class does its own teardown.
    void TearDown() override {
        model.reset();
        sftp.reset();
        channel.reset();
        session.reset();
        SshdTest::TearDown();
    }
    std::string at(const std::string& name) const { return (root / name).string(); }

    ScopedHome home;
    TempDir root{"ovrin-browse"};
    std::unique_ptr<SshSession> session;
    std::unique_ptr<SftpChannel> channel;
    std::unique_ptr<SftpFs> sftp;
    std::unique_ptr<SftpBrowserModel> model;
};

TEST_F(SftpBrowserTest, HistoryFollowsNavigationBackForwardAndUp) {
    fs::create_directories(root / "a/b");
    // Nothing has been opened yet, so there is no folder to list again and no parent to go to.
    EXPECT_FALSE(model->refresh());
    EXPECT_FALSE(model->goUp());
    ASSERT_TRUE(model->navigate(at("a")));
    // The refused refresh and goUp above did not count: the first successful listing makes the
    // revision 1.
    EXPECT_EQ(model->revision(), 1u);
    EXPECT_EQ(names(model->entries()), std::vector<std::string>{"b"});
    ASSERT_TRUE(model->navigate(at("a/b")));
    // The same folder again is listed again and recorded again.
    ASSERT_TRUE(model->navigate(at("a/b")));
    // The history is now a, a/b, a/b. The first step back lands on the earlier a/b, and the second
    // reaches a.
    ASSERT_TRUE(model->goBack());
    EXPECT_EQ(model->currentPath(), at("a/b"));
    ASSERT_TRUE(model->goBack());
    EXPECT_EQ(model->currentPath(), at("a"));
    // The empty path from before the first navigation is not a place to go back to.
    EXPECT_FALSE(model->canGoBack());
    EXPECT_FALSE(model->goBack());
    ASSERT_TRUE(model->goForward());
    EXPECT_EQ(model->currentPath(), at("a/b"));
    // The second a/b is still ahead, since one step forward used up just one of the two recorded
    // visits.
    EXPECT_TRUE(model->canGoForward());
    // A step up is a navigation: recorded, and the forward stack is gone.
    ASSERT_TRUE(model->goUp());
    EXPECT_EQ(model->currentPath(), at("a"));
    EXPECT_FALSE(model->canGoForward());
    EXPECT_TRUE(model->refresh());

    // A failed step back leaves everything as it was, the path still on the stack.
    ASSERT_TRUE(model->navigate(at("a/b")));
    const uint64_t revision = model->revision();
    // The step back would go to a, which goUp had made the current folder before the last
    // navigate. Removing it on disk makes that listing fail, and a/b goes with it.
    fs::remove_all(root / "a");
    EXPECT_FALSE(model->goBack());
    EXPECT_EQ(model->lastError(), "SFTP: Failed to open directory '" + at("a") + "': No such file or directory");
    EXPECT_EQ(model->currentPath(), at("a/b"));
    EXPECT_TRUE(model->canGoBack());
    EXPECT_EQ(model->revision(), revision);
    EXPECT_FALSE(model->navigate(at("gone")));
    EXPECT_EQ(model->currentPath(), at("a/b"));
    // The current folder was deleted together with its parent, so listing it again fails too,
    // although the path stays current.
    EXPECT_FALSE(model->refresh());
    EXPECT_NE(model->lastError(), "");

    // A listing that arrives after the history moved on records nothing.
    const std::string current = model->currentPath();
    // The path has to match what the step expects. The top of the back stack is a and the current
    // folder is a/b, so "elsewhere" fits neither a Back nor a Refresh.
    EXPECT_FALSE(model->apply(SftpStep::Back, at("elsewhere"), {}));
    EXPECT_FALSE(model->apply(SftpStep::Refresh, at("elsewhere"), {}));
    EXPECT_EQ(model->currentPath(), current);
}

TEST_F(SftpBrowserTest, SortAndHiddenSwitchRebuildTheViewWithoutAListing) {
    writeFile(root / "big", std::string(500, 'x'));
    writeFile(root / "small", "x");
    writeFile(root / ".profile", "xy");
    fs::create_directory(root / "zdir");
    ASSERT_TRUE(model->navigate(root.path().string()));
    // The directory leads although its name sorts last, and "." comes before the letters in byte
    // order.
    EXPECT_EQ(names(model->entries()), (std::vector<std::string>{"zdir", ".profile", "big", "small"}));

    // A newly chosen column starts ascending, here with sizes 1, 2 and 500. Choosing the same
    // column again flips the direction, and moving to another column resets it to ascending.
    model->setSortColumn(SftpSortColumn::Size);
    EXPECT_EQ(model->sortDescending(), 0);
    EXPECT_EQ(names(model->entries()), (std::vector<std::string>{"zdir", "small", ".profile", "big"}));
    model->setSortColumn(SftpSortColumn::Size);
    EXPECT_EQ(model->sortDescending(), 1);
    EXPECT_EQ(names(model->entries()).back(), "small");
    model->setSortColumn(SftpSortColumn::Name);
    EXPECT_EQ(model->sortColumn(), SftpSortColumn::Name);
    EXPECT_EQ(model->sortDescending(), 0);

    // The server's files change, but the switch only filters what was listed.
    fs::remove(root / "small");
    const uint64_t revision = model->revision();
    model->setShowHidden(false);
    EXPECT_FALSE(model->showHidden());
    EXPECT_EQ(names(model->entries()), (std::vector<std::string>{"zdir", "big", "small"}));
    // The full listing keeps its four entries, including the hidden one and the file just removed
    // from the disk; entries() is the filtered view of it.
    EXPECT_EQ(model->listed().size(), 4u);
    model->setShowHidden(true);
    EXPECT_EQ(model->entries().size(), 4u);
    // Each of the two switches rebuilt the view and raised the revision by one, though neither
    // asked the server for anything.
    EXPECT_EQ(model->revision(), revision + 2);
}

TEST_F(SftpBrowserTest, LinksAreListedWithTargetsAndRemovedWithoutFollowing) {
    fs::create_directories(root / "keep/inner");
    writeFile(root / "keep/inner/file", "x");
    fs::create_directories(root / "doomed/sub");
    writeFile(root / "doomed/sub/f", "x");
    fs::create_directory_symlink(root / "keep", root / "doomed/link");
    fs::create_symlink("nowhere", root / "doomed/dangling");

    // Listing through SftpFs also fills in linkTarget, which is the text stored in the link:
    // absolute for "link", relative for "dangling", whose target does not exist.
    const auto entries = sftp->listDir(at("doomed"));
    std::map<std::string, SftpFileEntry> byName;
    for (const auto& e : entries) byName[e.name] = e;
    EXPECT_TRUE(byName["link"].isSymlink);
    // A link to a folder is not reported as a directory. A delete that took it for one would go
    // down into keep and empty it.
    EXPECT_FALSE(byName["link"].isDir);
    EXPECT_EQ(byName["link"].linkTarget, at("keep"));
    EXPECT_EQ(byName["dangling"].linkTarget, "nowhere");
    EXPECT_EQ(byName["sub"].linkTarget, "");

    sftp->removeRecursive(at("doomed"));
    EXPECT_FALSE(fs::exists(root / "doomed"));
    // The link itself was removed with its folder, while the tree it pointed to is untouched.
    EXPECT_TRUE(fs::exists(root / "keep/inner/file"));
}

// A server that stops answering while a listing's links are read costs one time-out: the first unanswered link
// breaks the channel and fails the listing with its sentence, instead of one time-out per link and a listing that
// passes with empty targets.
TEST_F(SftpBrowserTest, TwentyLinksOnAFrozenServerFailTheListingInOneTimeOut) {
    for (int i = 0; i < 20; ++i) fs::create_symlink("target" + std::to_string(i), root / ("l" + std::to_string(i)));
    // The model and the SftpFs point at the old channel, so both go before it is replaced by one
    // with a time-out of 2 seconds.
    model.reset();
    sftp.reset();
    channel = std::make_unique<SftpChannel>(session.get(), 2000);
    sftp = std::make_unique<SftpFs>(channel.get());
    // Listed while the server still answers, and straight from the channel, so that the freeze
    // below meets the link reads alone.
    const auto entries = channel->listDir(root.path().string());
    ASSERT_EQ(entries.size(), 20u);

    server->pauseConnections();
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    try {
        sftp->readLinkTargets(root.path().string(), entries);
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    const auto took = std::chrono::steady_clock::now() - start;
    server->resumeConnections();
    // The order of a listing is not fixed, so any of the twenty links may be the first to fail;
    // the text is checked up to the "l" their names share.
    EXPECT_TRUE(error.starts_with("SFTP: Failed to readlink '" + at("l"))) << error;
    EXPECT_TRUE(error.ends_with("': The server did not answer within 2 seconds.")) << error;
    // Twenty waits of 2 seconds would take 40 seconds. The bound of 6 leaves room for one time-out
    // on a slow machine.
    EXPECT_LT(took, std::chrono::seconds(6)) << "each link waited out its own time-out";
    // Every later call fails at once with the same reason.
    const auto again = std::chrono::steady_clock::now();
    EXPECT_THROW(sftp->listDir(root.path().string()), std::runtime_error);
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::seconds(1));
}

// A recursive delete goes no deeper than 64 folders below where it starts.
TEST_F(SftpBrowserTest, ARecursiveDeleteRefusesATreeDeeperThanItsLimit) {
    fs::path deepest = root / "top";
    // Builds top with 64 nested folders below it, the deepest level that may still be deleted. The
    // "d" created after the loop is level 65 and tips the tree over the limit.
    for (int level = 1; level <= SftpChannel::kMaxTreeDepth; ++level) deepest /= "d";
    fs::create_directories(deepest);
    writeFile(deepest / "x", "1");
    fs::create_directory(deepest / "d");
    try {
        sftp->removeRecursive(at("top"));
        ADD_FAILURE() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "SFTP: '" + at("top") + "' holds folders more than 64 levels deep; nothing "
                                         "was deleted below '" + (deepest / "d").string() + "'.");
    }
    EXPECT_TRUE(fs::exists(deepest / "d"));
    // Without level 65 the tree is exactly at the limit, and the same call removes it together
    // with the file at the bottom.
    fs::remove(deepest / "d");
    sftp->removeRecursive(at("top"));
    EXPECT_FALSE(fs::exists(root / "top")) << "64 levels are removed whole";
}

TEST_F(SftpBrowserTest, DownloadToLocalCopiesInChunksAndNamesLocalFailures) {
    std::string data(300000, '\0');
    // The product wraps around in a char, and since 7 is odd the data runs through all 256 byte
    // values, zero included.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    writeFile(root / "remote.bin", data);
    TempDir local("ovrin-browse-local");
    writeFile(local / "copy", "longer old contents that must go away entirely...");
    sftp->downloadToLocal(at("remote.bin"), (local / "copy").string());
    EXPECT_EQ(readFile(local / "copy"), data);

    // The parent folder does not exist, so the local file cannot be created. The error then names
    // the local path and carries no "SFTP:" prefix.
    const std::string bad = (local / "missing" / "copy").string();
    try {
        sftp->downloadToLocal(at("remote.bin"), bad);
        ADD_FAILURE() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to open local file: " + bad);
    }
    // Holds only where the account the fixture logs in with has /root as its home.
    EXPECT_EQ(sftp->homeDirectory(), "/root");
}

// A hostile server's listing cannot steer a recursive delete out of the folder.
class HostileSftpBrowserTest : public SftpBrowserTest {
protected:
    // Changes nothing but the SFTP subsystem, so the inherited members talk to the hostile one.
    SshdServer::Options options() const override {
        SshdServer::Options o;
        o.sftpSubsystem = SshdServer::hostileSftpSubsystem();
        return o;
    }
};

TEST_F(HostileSftpBrowserTest, ARecursiveDeleteRefusesNamesThatClimbOut) {
    try {
        sftp->removeRecursive("/evil");
        ADD_FAILURE() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "SFTP: The server listed the name '../evil' in '/evil', which is not a file name; nothing was "
                  "deleted there.");
    }
    // The listing fails part-way, and a failed first navigation records nothing: the current path
    // stays empty.
    EXPECT_FALSE(model->navigate("/broken"));
    EXPECT_EQ(model->lastError(), "SFTP: Failed to read directory '/broken': General failure");
    EXPECT_EQ(model->currentPath(), "");
}

} // namespace
} // namespace ovrin::test
