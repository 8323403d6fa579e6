/*
 * Tests the queue's directory walks for downloads and uploads. A walk lists a tree, the fake
 * store's for a download and a real local folder for an upload, and enqueues jobs for the files it
 * finds, which the queue's workers then run. Tests set up the tree first, start the walk, wait
 * until both the walk and its jobs are over, and then inspect the job snapshot, the files on disk
 * and the log. A folder that cannot be read shows up as a failed job of its own.
 */
#include "sftp/transfer/TransferQueue.h"

#include "tests/sftp/transfer/FakeTransport.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ovrin {
namespace {

using namespace std::chrono_literals;
using test::FakeStore;
namespace fs = std::filesystem;

// Tries the condition before looking at the deadline, so one that already holds returns at once
// and even a zero deadline gets one try. The steady clock keeps a change of the system time from
// cutting the wait short.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 30s) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Entries sit below "/t", the remote folder the download walks start from: fileEntry("a/x") gives
// remote path "/t/a/x" and relative path "a/x".
WalkEntry dirEntry(const std::string& rel) { return {"/t/" + rel, rel, true, 0, 0}; }
WalkEntry fileEntry(const std::string& rel, uint64_t size = 4, int64_t mtime = 0) {
    return {"/t/" + rel, rel, false, size, mtime};
}

class TransferWalksTest : public ::testing::Test {
protected:
    test::CapturedLog log;
    FakeStore store;
    test::TempDir dir{"ovrin-walk"};
    // Declared last, so it is destroyed first, while the log, store and folder that its threads
    // use still exist.
    TransferQueue queue{2};

    void setTree(std::vector<WalkEntry> tree) {
        std::lock_guard lock(store.mutex);
        store.tree = std::move(tree);
    }
    // Waits until the owner's walks ended and every job they made is finished.
    bool settled(unsigned owner) {
        return waitUntil([&] {
            const auto s = queue.stats(owner);
            // The job counts alone would read zero before the walk has found its first file, so
            // the walk count is needed too.
            return queue.walkCount(owner) == 0 && s.queued == 0 && s.active == 0;
        });
    }
    std::vector<TransferQueue::JobInfo> jobs(unsigned owner) { return queue.snapshot(owner); }
};

TEST_F(TransferWalksTest, DownloadWalkCreatesFoldersAndEnqueuesEachFileWithItsSizeAndTime) {
    setTree({dirEntry("a"), fileEntry("a/x", 4, 1000000000), fileEntry("b", 9)});
    const std::string root = (dir / "dl").string();
    // The two flags ask to keep file times and to overwrite existing files.
    queue.enqueueDirectoryDownloadVia(FakeStore::spec("A"), 1, "/t", root, true, true);
    ASSERT_TRUE(settled(1));
    const auto made = jobs(1);
    // Three entries give two jobs: folder "a" is created locally and gets none.
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].localPath, root + "/a/x");
    EXPECT_EQ(made[0].remotePath, "/t/a/x");
    EXPECT_EQ(made[0].totalBytes, 4u);
    EXPECT_EQ(made[1].localPath, root + "/b");
    EXPECT_EQ(made[1].totalBytes, 9u);
    EXPECT_EQ(made[1].state, TransferState::Done);
    EXPECT_TRUE(fs::is_directory(dir / "dl" / "a"));
    struct stat st {};
    ASSERT_EQ(::stat((root + "/a/x").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(log.count(spdlog::level::info, "TransferQueue: Starting directory download '/t' -> '" + root + "'"), 1);
    EXPECT_EQ(log.count(spdlog::level::info, "TransferQueue: Directory walk complete for '/t'"), 1);
}

TEST_F(TransferWalksTest, WithoutOverwriteAnExistingLocalFileIsLeftOut) {
    setTree({dirEntry("a"), fileEntry("a/x"), fileEntry("b")});
    fs::create_directories(dir / "dl");
    test::writeFile(dir / "dl" / "b", "mine");
    queue.enqueueDirectoryDownloadVia(FakeStore::spec("A"), 1, "/t", (dir / "dl").string(), false, false);
    ASSERT_TRUE(settled(1));
    // The existing "b" gets no job at all, rather than a failed or finished one.
    ASSERT_EQ(jobs(1).size(), 1u);
    EXPECT_EQ(jobs(1)[0].remotePath, "/t/a/x");
    EXPECT_EQ(test::readFile(dir / "dl" / "b"), "mine");
}

TEST_F(TransferWalksTest, NamesThatWouldLeaveTheChosenFolderAreFailedJobs) {
    // Three names climb out through "..", two name the chosen folder itself, and one holds a NUL,
    // which needs the explicit length of 4 because the literal would otherwise end at it. The
    // unsafe folder gets a failed job as well, so six failures and "ok" make 7.
    setTree({fileEntry("../evil"), dirEntry("a/../../x"), fileEntry("a/../../x/f"), fileEntry(""), fileEntry("."),
             fileEntry(std::string("n\0ul", 4)), fileEntry("ok")});
    // The chosen folder is put one level down, so that "../evil" would land in "in", where the
    // count below would notice it.
    fs::create_directories(dir / "in");
    const std::string root = (dir / "in" / "dl").string();
    queue.enqueueDirectoryDownloadVia(FakeStore::spec("A"), 1, "/t", root, false, true);
    ASSERT_TRUE(settled(1));
    const auto made = jobs(1);
    ASSERT_EQ(made.size(), 7u);
    for (const auto& job : made) {
        if (job.remotePath == "/t/ok") {
            EXPECT_EQ(job.state, TransferState::Done);
            continue;
        }
        EXPECT_EQ(job.state, TransferState::Failed) << job.remotePath;
        EXPECT_EQ(job.direction, TransferDirection::Download);
        EXPECT_TRUE(job.error.starts_with("The server gave the unsafe name '")) << job.error;
        // The message quotes the name, so a raw NUL must not come along with it.
        EXPECT_EQ(job.error.find('\0'), std::string::npos);
    }
    // Nothing beside or above the chosen folder; inside it, only the safe file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "in"), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(dir / "evil"));
    EXPECT_FALSE(fs::exists(dir / "x"));
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::exists(root + "/ok"));
}

TEST_F(TransferWalksTest, ABrokenListingFailsTheWalkAndKeepsTheJobsBeforeIt) {
    setTree({fileEntry("first"), fileEntry("second")});
    {
        std::lock_guard lock(store.mutex);
        // The listing breaks after one entry, so "second" gets no job.
        store.walkBreakAfter = 1;
    }
    const std::string root = (dir / "dl").string();
    queue.enqueueDirectoryDownloadVia(FakeStore::spec("A"), 1, "/t", root, false, true);
    ASSERT_TRUE(settled(1));
    const auto made = jobs(1);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].remotePath, "/t/first");
    EXPECT_EQ(made[0].state, TransferState::Done);
    // The broken walk itself becomes a failed job, with the folder as its remote path.
    EXPECT_EQ(made[1].state, TransferState::Failed);
    EXPECT_EQ(made[1].remotePath, "/t");
    EXPECT_EQ(made[1].error, "Could not read this folder: SFTP: Failed to read directory '/t': connection reset");
    EXPECT_EQ(log.count(spdlog::level::err, "TransferQueue: Directory walk failed: SFTP: Failed to read directory"), 1);
    EXPECT_EQ(log.count(spdlog::level::info, "Directory walk complete"), 0);
}

TEST_F(TransferWalksTest, AWalkThatCannotConnectLeavesOnlyItsLogLine) {
    {
        std::lock_guard lock(store.mutex);
        store.refuse.insert("A");
    }
    queue.enqueueDirectoryDownloadVia(FakeStore::spec("A"), 1, "/t", (dir / "dl").string(), false, true);
    ASSERT_TRUE(settled(1));
    // Unlike a listing that breaks midway, a failed connect adds no job, so the log is where it
    // can be seen.
    EXPECT_TRUE(jobs(1).empty());
    EXPECT_EQ(log.count(spdlog::level::err, "TransferQueue: Walker connection failed: host unreachable"), 1);
    EXPECT_EQ(log.count(spdlog::level::err, "TransferQueue: Directory walk failed: could not connect"), 1);
}

TEST_F(TransferWalksTest, CancelOwnerStopsARunningListingAndItsQueuedJobs) {
    setTree({fileEntry("hold:1"), fileEntry("hold:2"), fileEntry("late")});
    {
        std::lock_guard lock(store.mutex);
        // Each listing pauses after two entries until "walk" is released.
        store.walkHoldAfter = 2;
        // Puts "hold:" at the very start of the remote path, which "/t/hold:1" would not do, so
        // that the fake blocks these jobs.
        for (auto& e : store.tree) e.remotePath = e.relativePath;
    }
    // A queue with one worker makes the counts exact: two walks of two entries each give four
    // jobs, one active and three queued.
    TransferQueue one(1);
    one.enqueueDirectoryDownloadVia(FakeStore::spec("A"), 5, "/t", (dir / "dl").string(), false, true);
    one.enqueueDirectoryDownloadVia(FakeStore::spec("B"), 5, "/t", (dir / "dl2").string(), false, true);
    // A walk is counted before the call that starts it returns.
    EXPECT_EQ(one.walkCount(5), 2u);
    EXPECT_EQ(one.walkCount(6), 0u);
    ASSERT_TRUE(waitUntil([&] { return one.stats(5).total == 4 && one.stats(5).active == 1; }));
    EXPECT_EQ(one.cancelOwner(5), 4);
    // The listings now go on towards "late". As their owner was cancelled first, they must not
    // enqueue it, and the total stays at 4.
    store.release("walk");
    ASSERT_TRUE(waitUntil([&] { return one.walkCount(0) == 0 && one.isBusy() == 0; }));
    const auto s = one.stats(5);
    EXPECT_EQ(s.total, 4);
    EXPECT_EQ(s.cancelled, 4);
    EXPECT_EQ(log.count(spdlog::level::info, "Enqueued download '/t/late'"), 0);
    EXPECT_EQ(log.count(spdlog::level::info, "Enqueued download 'late'"), 0);
}

// base is the prefix expected before each relative path: "/srv" and "/srv/" both give
// "/srv/f.txt", and an empty folder gives plain "f.txt".
struct UploadCase {
    const char* remoteDir;
    const char* base;
};

class TransferUploadWalkTest : public TransferWalksTest, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(TransferUploadWalkTest, MapsEachLocalFileBelowTheRemoteFolderAndHonoursTheFilter) {
    fs::create_directories(dir / "up" / "sub");
    test::writeFile(dir / "up" / "f.txt", "f");
    test::writeFile(dir / "up" / "sub" / "g.txt", "gg");
    test::writeFile(dir / "up" / "sub" / "skip.tmp", "t");
    // Following this link would bring in the files of "sub" a second time, under "link/".
    fs::create_directory_symlink(dir / "up" / "sub", dir / "up" / "link");
    const std::string localDir = (dir / "up").string();
    std::vector<std::string> seen;
    queue.enqueueDirectoryUploadVia(FakeStore::spec("A"), 2, localDir, GetParam().remoteDir,
                                    [&seen](const std::string& remote) {
                                        seen.push_back(remote);
                                        return !remote.ends_with(".tmp");
                                    });
    ASSERT_TRUE(settled(2));
    const std::string base = GetParam().base;
    // A set, because directory iteration has no fixed order.
    std::set<std::pair<std::string, std::string>> made;
    for (const auto& job : jobs(2)) {
        EXPECT_EQ(job.direction, TransferDirection::Upload);
        EXPECT_EQ(job.state, TransferState::Done);
        made.emplace(job.localPath, job.remotePath);
    }
    EXPECT_EQ(made, (std::set<std::pair<std::string, std::string>>{
                        {localDir + "/f.txt", base + "f.txt"}, {localDir + "/sub/g.txt", base + "sub/g.txt"}}));
    // The filter was asked about f.txt, sub/g.txt and sub/skip.tmp, but not about the folders or
    // the link.
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(log.count(spdlog::level::info, "TransferQueue: Directory walk complete for '" + localDir + "'"), 1);
}

INSTANTIATE_TEST_SUITE_P(TransferQueue, TransferUploadWalkTest,
                         ::testing::Values(UploadCase{"/srv", "/srv/"}, UploadCase{"/srv/", "/srv/"},
                                           UploadCase{"", ""}));

TEST_F(TransferWalksTest, AnUploadOfAMissingFolderIsOneFailedJob) {
    const std::string missing = (dir / "nope").string();
    queue.enqueueDirectoryUploadVia(FakeStore::spec("A"), 3, missing, "/srv", {});
    ASSERT_TRUE(settled(3));
    const auto made = jobs(3);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].state, TransferState::Failed);
    EXPECT_EQ(made[0].localPath, missing);
    // The failed job carries the remote folder with its slash added, the same base its files would
    // have had.
    EXPECT_EQ(made[0].remotePath, "/srv/");
    EXPECT_EQ(made[0].error, "Could not read this folder: No such file or directory");
    EXPECT_EQ(log.count(spdlog::level::warn, "could not be uploaded"), 1);
    EXPECT_EQ(log.count(spdlog::level::info, "Directory walk complete"), 0);
}

TEST_F(TransferWalksTest, AnUnreadableSubfolderIsOneFailedJobAndTheRestIsUploaded) {
    fs::create_directories(dir / "up" / "closed");
    fs::create_directories(dir / "up" / "open");
    test::writeFile(dir / "up" / "closed" / "secret", "s");
    test::writeFile(dir / "up" / "open" / "a", "a");
    fs::permissions(dir / "up" / "closed", fs::perms::none);
    const std::string localDir = (dir / "up").string();
    // Permission bits do not stop a process that may override them, root for one, so the walk is
    // started with that override given up.
    const bool ran = test::runWithoutFileAccessOverride(
        [&] { queue.enqueueDirectoryUploadVia(FakeStore::spec("A"), 4, localDir, "/srv", {}); });
    const bool walked = ran && settled(4);
    // Permissions come back before any check can leave the test, because a folder without them
    // could not be emptied when the temporary folder is removed.
    fs::permissions(dir / "up" / "closed", fs::perms::owner_all);
    if (!ran) GTEST_SKIP() << "this process cannot give up its file-access override";
    ASSERT_TRUE(walked);
    std::vector<TransferQueue::JobInfo> failed;
    int done = 0;
    for (const auto& job : jobs(4)) {
        if (job.state == TransferState::Failed) failed.push_back(job);
        if (job.state == TransferState::Done) ++done;
    }
    // The file in "open" still goes up, while "closed" counts as one failure however many files it
    // holds.
    EXPECT_EQ(done, 1);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].localPath, localDir + "/closed");
    EXPECT_EQ(failed[0].remotePath, "/srv/closed/");
    EXPECT_EQ(failed[0].error, "Could not read this folder: Permission denied");
}

} // namespace
} // namespace ovrin
