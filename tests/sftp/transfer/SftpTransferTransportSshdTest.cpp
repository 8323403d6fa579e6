/*
 * Runs the transfer queue and the SFTP transport against a real sshd whose remote files lie in a
 * temp folder on the same disk. The base fixture starts the server, registers the transport and
 * holds the hops and a queue with two workers. Tests enqueue a job, poll the queue's snapshot
 * until it has finished, then compare bytes, modes, error texts and leftover part files on disk.
 * Derived fixtures change sshd's SFTP subsystem through options(), to refuse renames or to serve
 * hostile listings.
 */
#include "sftp/transfer/SftpTransferTransport.h"

#include "sftp/transfer/SftpTransportSpec.h"
#include "sftp/transfer/TransferQueue.h"
#include "tests/sftp/transfer/FakeTransport.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

namespace ovrin::test {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;
namespace fs = std::filesystem;

// Makes data that size and seed fully determine: with seed 3, byte 7 is (917 + 1 + 3) & 0xFF =
// 153. The i / 7 term keeps the bytes from repeating every 256. Moved by 32768, one of the
// transport's chunks, each byte differs by 73 or 74, so a chunk written at the wrong offset shows.
std::string pattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 7 + seed) & 0xFF);
    return s;
}

// The stream is a temporary that closes at the end of the statement, so the data can be read back
// as soon as this returns. A file that already exists keeps its mode and owner.
void writeBytes(const fs::path& path, const std::string& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

uint32_t modeOf(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Every file below `dir` whose name marks an unfinished transfer.
std::vector<std::string> partFiles(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.path().string().ends_with(".ovrin-part")) found.push_back(entry.path().string());
    return found;
}

// Gives a copy of the job as it is at this moment, so progress is seen by calling again. An id
// that the snapshot does not hold gives a default-made JobInfo and no error.
TransferQueue::JobInfo jobInfo(const TransferQueue& queue, const std::string& id) {
    for (auto& job : queue.snapshot(0))
        if (job.id == id) return job;
    return {};
}

// True for a job that failed or was cancelled as well as for one that is done, so callers check
// the state afterwards. False means that the wait ran out.
bool finished(const TransferQueue& queue, const std::string& id) {
    return waitUntil([&] { return isFinished(jobInfo(queue, id).state); });
}

// A real sshd whose sftp-server works on this machine's disk, so the remote side of a transfer is a folder the test
// reads directly; the transport is registered as the program registers it.
class SftpTransferTest : public SshdTest {
protected:
    void SetUp() override {
        SshdTest::SetUp();
        // A fatal failure in the base SetUp() ends that function but not this one; going on would
        // dereference a server that did not start.
        if (HasFatalFailure()) return;
        registerSftpTransferTransport();
        hops = {keyHop(*server)};
    }
    void TearDown() override {
        // The workers may still hold connections, so the queue ends while the server is there to
        // talk to.
        queue.stop();
        SshdTest::TearDown();
    }
    std::string remotePath(const std::string& name) const { return (remote / name).string(); }
    std::string localPath(const std::string& name) const { return (local / name).string(); }
    // Queues one file under the same name on both sides and returns the job's id; the result has
    // to be waited for.
    std::string run(TransferDirection direction, const std::string& name) {
        return direction == TransferDirection::Download
                   ? queue.enqueueDownload(hops, owner, remotePath(name), localPath(name), 0, false, 0)
                   : queue.enqueueUpload(hops, owner, localPath(name), remotePath(name), 0644);
    }

    ScopedHome home;
    TempDir remote{"ovrin-xfer-remote"};
    TempDir local{"ovrin-xfer-local"};
    std::vector<HopConfig> hops;
    // An id of its own for each test, so counts and snapshots by owner show just this test's jobs.
    unsigned owner = TransferQueue::nextOwnerId();
    // Declared last and so destroyed first, while the folders its jobs work in still exist. The
    // test that counts logins relies on the two workers.
    TransferQueue queue{2};
};

struct CopyCase {
    const char* name;
    size_t size;
    TransferDirection direction;
    bool existingTarget;
};

class SftpTransferCopyTest : public SftpTransferTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(SftpTransferCopyTest, CarriesEveryByteAndLeavesNoPartFile) {
    const CopyCase& c = GetParam();
    const bool down = c.direction == TransferDirection::Download;
    const fs::path source = (down ? remote : local) / "f";
    const fs::path target = (down ? local : remote) / "f";
    const std::string data = pattern(c.size, 3);
    writeBytes(source, data);
    if (c.existingTarget) {
        // The old file differs from the new one in seed and, in these cases, in length: 5 bytes
        // against 0 or 1, and 16389 against 32768. A tail left over from a longer old file would
        // therefore show.
        writeBytes(target, pattern(c.size / 2 + 5, 9));
        // Differs from the 0644 that the upload asks for, so the check below can tell which of the
        // two won.
        fs::permissions(target, fs::perms(0600));
    }

    const std::string id = run(c.direction, "f");
    ASSERT_TRUE(finished(queue, id));
    const auto job = jobInfo(queue, id);
    EXPECT_EQ(job.state, TransferState::Done) << job.error;
    EXPECT_EQ(job.transferredBytes, c.size);
    // Compared inside EXPECT_TRUE so that a mismatch prints this sentence and not up to ten MiB of
    // bytes.
    EXPECT_TRUE(readBytes(target) == data) << "the copy differs from its source";
    // A replaced file keeps the permissions its owner gave it; a new upload takes the job's mode.
    if (c.existingTarget) {
        EXPECT_EQ(modeOf(target), 0600u);
    } else if (!down) {
        EXPECT_EQ(modeOf(target), 0644u);
    }
    EXPECT_EQ(partFiles(remote.path()), std::vector<std::string>{});
    EXPECT_EQ(partFiles(local.path()), std::vector<std::string>{});
}

std::vector<CopyCase> copyCases() {
    // The sizes lie around the 32768-byte chunk: one byte less ends in a short chunk, the exact
    // size fills one, and one byte more leaves a single byte for a second.
    static const std::pair<const char*, size_t> sizes[] = {
        {"empty", 0}, {"one", 1}, {"chunk_less_one", 32767}, {"chunk", 32768}, {"chunk_plus_one", 32769},
        {"mib_plus_one", (1u << 20) + 1}, {"ten_mib", 10u << 20}};
    std::vector<CopyCase> cases;
    static std::vector<std::string> names;
    // Each case keeps a pointer into these strings, so they are static and must not move. Seven
    // sizes, two directions and two kinds of target make 28; with a size added to the table and no
    // larger number here, the vector could reallocate and leave earlier pointers dangling.
    names.reserve(28);
    for (const auto& [label, size] : sizes)
        for (auto direction : {TransferDirection::Download, TransferDirection::Upload})
            for (bool existing : {false, true}) {
                names.push_back(std::string(direction == TransferDirection::Download ? "down_" : "up_") + label +
                                (existing ? "_over_old" : ""));
                cases.push_back(CopyCase{names.back().c_str(), size, direction, existing});
            }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(SftpTransfer, SftpTransferCopyTest, ::testing::ValuesIn(copyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A cancel must find the transfer under way and unfinished. An upload reads from a pipe the test feeds; a download's
// server is frozen once the first bytes arrived (a server reads no pipe, since it seeks to each offset).
class SftpTransferCancelTest : public SftpTransferTest, public ::testing::WithParamInterface<TransferDirection> {};

TEST_P(SftpTransferCancelTest, ACancelLeavesTheOldTargetIntactAndNoPartFile) {
    const bool down = GetParam() == TransferDirection::Download;
    const fs::path source = (down ? remote : local) / "f";
    const fs::path target = (down ? local : remote) / "f";
    const std::string old = pattern(5000, 1);
    writeBytes(target, old);
    int feed = -1;
    if (down) {
        // 64 MiB, so that the server can be frozen long before the download would reach its end.
        writeBytes(source, pattern(64u << 20, 2));
    } else {
        ASSERT_EQ(::mkfifo(source.c_str(), 0644), 0);
        // Read and write ends at once, so neither side's open waits for the other.
        feed = ::open(source.c_str(), O_RDWR);
        ASSERT_GE(feed, 0);
    }
    // More than one of the transport's chunks, written while the upload reads them; then the pipe stays open and
    // the upload waits for more.
    // The feeder stops once the cancel is given: a cancel seen before all was written reads no more of the pipe.
    std::atomic<bool> stopFeeding{false};
    std::thread feeder([&] {
        // The thread is started in both directions and leaves at once for a download, so the join
        // below needs no condition.
        if (feed < 0) return;
        const std::string data = pattern(3u << 20, 2);
        const auto until = std::chrono::steady_clock::now() + 60s;
        ::fcntl(feed, F_SETFL, O_NONBLOCK);
        // Writes do not block and each poll lasts 100 ms at most, so a full pipe cannot keep the
        // loop from seeing the stop flag or the 60-second limit. A write that takes nothing is
        // tried again.
        for (size_t done = 0; done < data.size() && !stopFeeding && std::chrono::steady_clock::now() < until;) {
            pollfd p{feed, POLLOUT, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::write(feed, data.data() + done, data.size() - done);
            if (n > 0) done += static_cast<size_t>(n);
        }
    });

    const std::string id = run(GetParam(), "f");
    // This result and the next are kept and asserted further down. An ASSERT here would return
    // with the feeder still joinable, which ends the program, and could leave the server paused.
    const bool moving = waitUntil([&] { return jobInfo(queue, id).transferredBytes > 0; });
    if (down) server->pauseConnections();
    // Read after the pause, so a download cannot finish between this look and the cancel. For an
    // upload the pipe, still open, does the same: without an end of file the job goes on waiting.
    const bool unfinished = jobInfo(queue, id).state == TransferState::Active;
    queue.cancel(id);
    stopFeeding = true;
    // The end of the data, or a server going on, lets a read still waiting return.
    feeder.join();
    if (down) server->resumeConnections();
    else ::close(feed);
    ASSERT_TRUE(moving);
    ASSERT_TRUE(unfinished) << "the transfer ended before it could be cancelled";
    ASSERT_TRUE(finished(queue, id));
    EXPECT_EQ(jobInfo(queue, id).state, TransferState::Cancelled) << jobInfo(queue, id).error;
    // The target was there before the transfer began, so this shows that the data went elsewhere
    // until the end.
    EXPECT_TRUE(readBytes(target) == old) << "the cancelled transfer changed the old target";
    EXPECT_EQ(partFiles(remote.path()), std::vector<std::string>{});
    EXPECT_EQ(partFiles(local.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(SftpTransfer, SftpTransferCancelTest,
                         ::testing::Values(TransferDirection::Download, TransferDirection::Upload),
                         [](const auto& info) {
                             return std::string(info.param == TransferDirection::Download ? "download" : "upload");
                         });

// Quitting while a server has stopped answering mid-transfer: the queue cuts the worker's connection instead of
// waiting out its 30-second time-out, so the program ends at once. The queue is not finished for good: a job
// after the stop connects again.
TEST_F(SftpTransferTest, StoppingTheQueueDoesNotWaitForASilentServerAndALaterJobConnectsAgain) {
    writeBytes(remote / "big", pattern(64 << 20, 5));
    const std::string id = run(TransferDirection::Download, "big");
    ASSERT_TRUE(waitUntil([&] { return jobInfo(queue, id).transferredBytes > 0; }));
    server->pauseConnections();
    // Taken after the pause, so the time covers stop() alone.
    const auto start = std::chrono::steady_clock::now();
    queue.stop();
    const auto took = std::chrono::steady_clock::now() - start;
    // The second download needs a server that answers, and so does the end of the test.
    server->resumeConnections();
    // Ten seconds lie well below the 30-second time-out, so a stop that waited it out cannot pass.
    EXPECT_LT(took, 10s) << "stop waited for the read's time-out";
    EXPECT_EQ(partFiles(local.path()), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(local / "big"));

    writeBytes(remote / "small", "after the stop");
    // The same queue object is used again after stop(), without being set up anew.
    const std::string later = run(TransferDirection::Download, "small");
    ASSERT_TRUE(finished(queue, later));
    EXPECT_EQ(jobInfo(queue, later).state, TransferState::Done) << jobInfo(queue, later).error;
    EXPECT_EQ(readBytes(local / "small"), "after the stop");
}

// Replacing a remote file never loses both versions. Each case runs a server that refuses some renames (OpenSSH's
// sftp-server -P), or an account that may not change the target's folder.
struct ReplaceCase {
    const char* name;
    // Names separated by commas, as -P takes them; an empty string leaves the server's default
    // subsystem in place.
    const char* refused;  // requests the server refuses
    bool readOnlyFolder;  // the upload runs as an account that may write the files but not the folder
    bool replaced;
};

class SftpReplaceTest : public SftpTransferTest, public ::testing::WithParamInterface<ReplaceCase> {
protected:
    SshdServer::Options options() const override {
        SshdServer::Options o;
        // Looks at the first character: for an empty string that is the terminating NUL, which
        // counts as false.
        if (*GetParam().refused) o.sftpSubsystem = std::string("/usr/lib/openssh/sftp-server -P ") + GetParam().refused;
        return o;
    }
};

TEST_P(SftpReplaceTest, AReplacementEitherLandsOrLeavesTheOldFileByteIdentical) {
    const ReplaceCase& c = GetParam();
    const fs::path folder = remote / "box";
    fs::create_directory(folder);
    // Old and new differ in length and in seed, and both are longer than one chunk, so neither a
    // mixture nor a cut-off copy can pass for either.
    const std::string old = pattern(70000, 1);
    const std::string fresh = pattern(90000, 2);
    writeBytes(folder / "f", old);
    writeBytes(local / "f", fresh);
    // A queue of its own, so the job is xfer-1 and its part file's name known in advance.
    TransferQueue replacing{1};
    if (c.readOnlyFolder) {
        std::string error;
        ASSERT_TRUE(server->admitUnprivilegedUser(error)) << error;
        // Set before the job is queued, since the upload logs in with these hops.
        hops[0].user = SshdServer::kUnprivilegedUser;
        const passwd* account = ::getpwnam(SshdServer::kUnprivilegedUser);
        ASSERT_NE(account, nullptr);
        // Opened to everyone so that the account can get through to the box folder, whose own mode
        // is set below.
        fs::permissions(remote.path(), fs::perms::all);
        // The account owns the target and the one part file the upload writes, but not the folder.
        writeBytes(folder / "f.xfer-1.ovrin-part", "");
        for (const char* name : {"f", "f.xfer-1.ovrin-part"})
            ASSERT_EQ(::chown((folder / name).c_str(), account->pw_uid, account->pw_gid), 0);
        // Others may enter the folder and look up names in it, but not add, rename or remove any.
        // The account can fill the part file it owns and then cannot move it over the target.
        fs::permissions(folder, fs::perms(0755));
    }
    const std::string id = replacing.enqueueUpload(hops, owner, localPath("f"), (folder / "f").string(), 0644);
    ASSERT_TRUE(finished(replacing, id));
    const auto job = jobInfo(replacing, id);
    // With posix-rename refused the upload still has to land by way of the plain rename; with both
    // refused, or with a folder that cannot be changed, the old file has to stay as it was.
    if (c.replaced) {
        EXPECT_EQ(job.state, TransferState::Done) << job.error;
        EXPECT_TRUE(readBytes(folder / "f") == fresh) << "the new file did not land";
    } else {
        EXPECT_EQ(job.state, TransferState::Failed);
        EXPECT_TRUE(job.error.starts_with("SFTP: Failed to rename '")) << job.error;
        EXPECT_TRUE(readBytes(folder / "f") == old) << "the old file changed";
    }
    // Whether the upload landed or failed, no file with the ending .ovrin-old may stay behind.
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_FALSE(entry.path().string().ends_with(".ovrin-old")) << entry.path();
    // Left out for the read-only folder: removing a file takes write permission on its folder, so
    // the account cannot clear the part file away.
    if (!c.readOnlyFolder) EXPECT_EQ(partFiles(folder), std::vector<std::string>{});
    // TearDown() stops the member queue, not this one, so it is ended here while the server still
    // runs.
    replacing.stop();
}

INSTANTIATE_TEST_SUITE_P(
    SftpTransfer, SftpReplaceTest,
    ::testing::Values(ReplaceCase{"atomic", "", false, true},
                      ReplaceCase{"atomic_rename_refused", "posix-rename", false, true},
                      ReplaceCase{"every_rename_refused", "rename,posix-rename", false, false},
                      ReplaceCase{"read_only_folder", "", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A walk goes no deeper than 64 folders below where it starts: a server cannot send it down for ever.
TEST_F(SftpTransferTest, AWalkGoesNoDeeperThanItsLimit) {
    fs::path deepest = remote.path();
    for (int level = 1; level <= 64; ++level) deepest /= "d";
    fs::create_directories(deepest);
    writeBytes(deepest / "x", "1");
    auto transport = makeSftpTransferTransport(makeSftpTransportSpec(hops));
    std::atomic<bool> cancel{false};
    int seen = 0;
    transport->walk(remote.path().string(), [&](const WalkEntry&) { ++seen; }, cancel);
    // 64 nested folders and the file in the deepest one make 65 entries.
    EXPECT_EQ(seen, 65);

    // This folder is level 65, one more than the walk will enter.
    fs::create_directory(deepest / "d");
    seen = 0;
    try {
        transport->walk(remote.path().string(), [&](const WalkEntry&) { ++seen; }, cancel);
        // Reached when the walk returns normally, which would hide from the caller that part of
        // the tree was left out.
        ADD_FAILURE() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "SFTP: '" + remote.path().string() +
                                             "' holds folders more than 64 levels deep; '" + (deepest / "d").string() +
                                             "' and what lies below it were left out.");
    }
    // The 65 entries from before and the folder at level 65 itself. It is reported but not
    // entered, and the error does not keep its neighbour x from being reported.
    EXPECT_EQ(seen, 66) << "what lies above the limit is still reported";
}

TEST_F(SftpTransferTest, AFailedTransferLeavesNoPartFileAndSaysWhy) {
    writeBytes(local / "up", "data");
    fs::create_directory(remote / "dir");
    // The upload's target is a folder: the part file is written, and the move onto a folder fails.
    const std::string up = queue.enqueueUpload(hops, owner, localPath("up"), remotePath("dir"), 0644);
    const std::string down = run(TransferDirection::Download, "missing");
    ASSERT_TRUE(finished(queue, up));
    ASSERT_TRUE(finished(queue, down));
    EXPECT_EQ(jobInfo(queue, up).state, TransferState::Failed);
    EXPECT_TRUE(jobInfo(queue, up).error.starts_with("SFTP: ")) << jobInfo(queue, up).error;
    // The failed move must not have replaced or removed the folder that stood in the way.
    EXPECT_TRUE(fs::is_directory(remote / "dir"));
    EXPECT_EQ(jobInfo(queue, down).error, "SFTP: Failed to open '" + remotePath("missing") + "': No such file or directory");
    // A source that cannot be opened must not leave an empty local file under the target's name.
    EXPECT_FALSE(fs::exists(local / "missing"));
    EXPECT_EQ(partFiles(remote.path()), std::vector<std::string>{});
    EXPECT_EQ(partFiles(local.path()), std::vector<std::string>{});
}

TEST_F(SftpTransferTest, TheFactoryRefusesSpecsThatAreNotSftp) {
    // The first spec has the right kind and no config, the second another kind, and the third a
    // usable config under a kind in capitals. So neither kind nor config is enough alone, and the
    // kind is compared by case.
    for (const TransportSpec& spec : {TransportSpec{"sftp", "k", nullptr}, TransportSpec{"s3", "k", nullptr},
                                      TransportSpec{"SFTP", "k", makeSftpTransportSpec(hops).config}}) {
        try {
            makeSftpTransferTransport(spec);
            ADD_FAILURE() << "accepted kind '" << spec.kind << "'";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "not an SFTP transfer");
        }
    }
}

TEST_F(SftpTransferTest, AWalkReportsEachFolderBeforeItsContentsWithPathsBelowIt) {
    fs::create_directories(remote / "a" / "deep");
    writeBytes(remote / "a" / "deep" / "x", "12345");
    writeBytes(remote / "b", "1");
    fs::create_directory(remote / "empty");
    // A link to a folder is expected below as a plain "link", with no slash and nothing beneath
    // it: the walk does not follow it.
    fs::create_symlink("a", remote / "link");
    auto transport = makeSftpTransferTransport(makeSftpTransportSpec(hops));
    ASSERT_TRUE(transport->isConnected());
    std::atomic<bool> cancel{false};
    std::vector<std::string> seen;
    // The walk starts from a path that ends in a slash. The comparison inside shows that the
    // reported paths do not get a second one.
    transport->walk(remote.path().string() + "/", [&](const WalkEntry& e) {
        EXPECT_EQ(e.remotePath, remotePath(e.relativePath));
        // Folders are marked with a slash. The size is added for one file alone, so its 5 bytes
        // give "a/deep/x5".
        seen.push_back(e.relativePath + (e.isDirectory ? "/" : "") + (e.relativePath == "a/deep/x" ? std::to_string(e.size) : ""));
    }, cancel);
    // A server lists a folder in no fixed order, so the entries are sorted before they are
    // compared.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"a/", "a/deep/", "a/deep/x5", "b", "empty/", "link"}));

    // Raised before the walk begins: it must return without an error and without a single call of
    // the visitor.
    cancel = true;
    int calls = 0;
    transport->walk(remote.path().string(), [&](const WalkEntry&) { ++calls; }, cancel);
    EXPECT_EQ(calls, 0);
}

// Each worker keeps one connection for every job of the same server, so five files with two workers log in twice.
TEST_F(SftpTransferTest, FiveDownloadsWithTwoWorkersOpenAtMostTwoConnections) {
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i) {
        const std::string name = "f" + std::to_string(i);
        // The index serves as the seed, so each file has its own content and two downloads that
        // were mixed up would show.
        writeBytes(remote / name, pattern(1 << 20, i));
        ids.push_back(run(TransferDirection::Download, name));
    }
    for (const auto& id : ids) {
        ASSERT_TRUE(finished(queue, id));
        EXPECT_EQ(jobInfo(queue, id).state, TransferState::Done) << jobInfo(queue, id).error;
    }
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(readBytes(local / ("f" + std::to_string(i))) == pattern(1 << 20, i));
    // The server's log is the witness here: sshd writes one "Accepted publickey" line for each
    // login by key.
    const int logins = countLines([&] {
        std::string lines;
        std::ifstream in(server->logFile());
        for (std::string line; std::getline(in, line);)
            if (line.find("Accepted publickey") != std::string::npos) lines += line + "\n";
        return lines;
    }());
    // Without this, a log in which the search matched nothing would pass the upper limit. The
    // count may be 1, as one worker may take all five jobs.
    EXPECT_GE(logins, 1);
    EXPECT_LE(logins, 2);
}

TEST_F(SftpTransferTest, AnUploadWalkAsAnUnprivilegedUserFailsAnUnreadableFolderOnce) {
    std::string error;
    ASSERT_TRUE(server->admitUnprivilegedUser(error)) << error;
    hops[0].user = SshdServer::kUnprivilegedUser;
    fs::permissions(remote.path(), fs::perms::all);
    fs::create_directories(local / "up" / "locked");
    writeBytes(local / "up" / "f.txt", "free");
    writeBytes(local / "up" / "locked" / "g.txt", "locked");
    // Locked after the file inside it was written, since nothing can be added afterwards without
    // the override.
    fs::permissions(local / "up" / "locked", fs::perms::none);

    bool settled = false;
    const bool ran = runWithoutFileAccessOverride([&] {
        // Queued from inside the body, so that threads the queue starts from this call inherit the
        // reduced capabilities and the locked folder really is closed to them.
        queue.enqueueDirectoryUploadVia(makeSftpTransportSpec(hops), owner, localPath("up"), remote.path().string(), {});
        settled = waitUntil([&] {
            const auto s = queue.stats(owner);
            // The walk has to be counted too: while it is still reading folders, the queue may be
            // empty for a moment with jobs yet to come.
            return queue.walkCount(owner) == 0 && s.queued == 0 && s.active == 0;
        });
    });
    // Given back ahead of the skip and the assertions, which may leave the test, so that the temp
    // folder can be removed.
    fs::permissions(local / "up" / "locked", fs::perms::owner_all);
    // Comes before the check of `settled`, which also stays false when the body did not run.
    if (!ran) GTEST_SKIP() << "this process cannot give up its file-access override";
    ASSERT_TRUE(settled);
    const auto jobs = queue.snapshot(owner);
    // One job for f.txt and one that stands for the locked folder; g.txt inside it does not become
    // a job.
    ASSERT_EQ(jobs.size(), 2u);
    int failed = 0;
    for (const auto& job : jobs) {
        if (job.state != TransferState::Failed) continue;
        ++failed;
        EXPECT_EQ(job.error, "Could not read this folder: Permission denied");
        // The entry for a folder that could not be read carries the remote path it would have had,
        // with a slash at the end.
        EXPECT_EQ(job.remotePath, remote.path().string() + "/locked/");
    }
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(readBytes(remote / "f.txt"), "free");
    struct stat st {};
    ASSERT_EQ(::stat((remote / "f.txt").c_str(), &st), 0);
    // The remote file lies on this disk, so its owner shows which account the server wrote it
    // under.
    EXPECT_NE(st.st_uid, 0u) << "the upload ran as root, not as the unprivileged account";
}

// The hostile server lists names that climb out of a folder and breaks one listing half-way.
class HostileSftpTransferTest : public SftpTransferTest {
protected:
    SshdServer::Options options() const override {
        SshdServer::Options o;
        o.sftpSubsystem = SshdServer::hostileSftpSubsystem();
        return o;
    }
    // Waits until no walk is running and no job is queued or active, whatever became of them; the
    // tests then look at the jobs one by one.
    bool settled() {
        return waitUntil([&] {
            const auto s = queue.stats(owner);
            return queue.walkCount(owner) == 0 && s.queued == 0 && s.active == 0;
        });
    }
    // Gives the folders as well as the files, relative to `dir` and sorted, so a whole tree can be
    // compared with one list.
    std::vector<std::string> filesBelow(const fs::path& dir) {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            found.push_back(entry.path().lexically_relative(dir).generic_string());
        std::sort(found.begin(), found.end());
        return found;
    }
};

TEST_F(HostileSftpTransferTest, AFolderDownloadWritesNothingOutsideTheChosenFolder) {
    CapturedLog log;
    // Two levels below the temp folder, so a name that climbs one or two folders up still lands
    // where filesBelow() sees it.
    const fs::path chosen = local / "box" / "dl";
    queue.enqueueDirectoryDownload(hops, owner, "/evil", chosen.string(), false);
    ASSERT_TRUE(settled());
    // The full list is compared, so any extra file or folder, inside the chosen folder or above
    // it, fails the test.
    EXPECT_EQ(filesBelow(local.path()),
              (std::vector<std::string>{"box", "box/dl", "box/dl/ok.txt", "box/dl/sub", "box/dl/sub/inner.txt"}));
    // The server's data contains the path it was asked for, which shows that each local file came
    // from the remote file of the same name.
    EXPECT_EQ(readBytes(chosen / "ok.txt"), "data:/evil/ok.txt");
    EXPECT_EQ(readBytes(chosen / "sub" / "inner.txt"), "data:/evil/sub/inner.txt");
    int refused = 0;
    for (const auto& job : queue.snapshot(owner)) {
        if (job.state != TransferState::Failed) continue;
        ++refused;
        EXPECT_TRUE(job.error.starts_with("The server gave the unsafe name")) << job.error;
    }
    // Names that are refused are not dropped in silence: each one appears as a failed job that
    // says why.
    EXPECT_EQ(refused, 2);
}

TEST_F(HostileSftpTransferTest, ABrokenListingFailsTheWalk) {
    CapturedLog log;
    const fs::path chosen = local / "dl";
    queue.enqueueDirectoryDownload(hops, owner, "/broken", chosen.string(), false);
    ASSERT_TRUE(settled());
    int walkFailures = 0;
    // The walk's failure is listed as a job whose remote path is the folder itself, and there must
    // be exactly one.
    for (const auto& job : queue.snapshot(owner))
        if (job.remotePath == "/broken") {
            ++walkFailures;
            EXPECT_EQ(job.state, TransferState::Failed);
            EXPECT_EQ(job.error, "Could not read this folder: SFTP: Failed to read directory '/broken': General failure");
        }
    EXPECT_EQ(walkFailures, 1);
    // A walk that broke off must not be logged as complete. The capture starts before the download
    // is queued, so such a line could not be missed.
    EXPECT_EQ(log.count(spdlog::level::info, "TransferQueue: Directory walk complete for '/broken'"), 0);
}

} // namespace
} // namespace ovrin::test
