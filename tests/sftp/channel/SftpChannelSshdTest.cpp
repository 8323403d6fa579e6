/*
 * Exercises SftpChannel against a live SSH server: transfers, listings, single changes, error
 * texts, time-outs and keep-alives. Files are usually prepared or checked directly on disk on one
 * side while the channel works on the other, so an error in the channel cannot hide itself. Most
 * tests share one fixture that logs in and opens a channel, and call open again when they need
 * another account or a shorter time-out. Failed operations throw a sentence naming the path and
 * the reason, and tests also check whether the channel is still usable afterwards or is marked
 * broken.
 */
#include "sftp/channel/SftpChannel.h"
#include "ssh/JumpHostChain.h"
#include "ssh/SshSession.h"
#include "tests/support/SshTestHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

namespace ovrin::test {
namespace {

namespace fs = std::filesystem;

// What `call` threw; empty when it returned.
template <typename Call>
std::string thrown(Call&& call) {
    // Catches what derives from std::exception; anything else passes through and fails the test.
    // An exception with an empty text would look like a normal return.
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// The i / 7 term stretches the repeat length from 256 to 1792 bytes. No power of two is a multiple
// of 1792, so chunks of such a size that are swapped or repeated change the data. Each byte
// depends on its index alone, so a shorter pattern is a prefix of a longer one. For example, byte
// 7 is 917 + 1 = 918, which is 150 after the mask.
std::string pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return s;
}

// One logged-in session to the fixture with an open channel. The fixture's server runs on this machine, so the
// remote files are local files too and a test can check them directly.
class SftpChannelTest : public SshdTest {
protected:
    void SetUp() override {
        SshdTest::SetUp();
        // After a fatal failure in the base class there may be no server to dereference.
        if (HasFatalFailure()) return;
        open(keyHop(*server));
    }
    // Replaces the whole connection, so a test can call it again with another login or time-out.
    // The channel is dropped first because it was built on a pointer to the session that the next
    // assignment destroys.
    void open(const SshConfig& cfg, int timeoutMs = SftpChannel::kDefaultTimeoutMs) {
        channel.reset();
        session = std::make_unique<SshSession>(cfg);
        session->connect();
        channel = std::make_unique<SftpChannel>(session.get(), timeoutMs);
    }
    // The channel goes before the session it runs on, and both before the base class does its
    // teardown.
    void TearDown() override {
        channel.reset();
        session.reset();
        SshdTest::TearDown();
    }
    std::string remote(const std::string& name) const { return (dir / name).string(); }

    ScopedHome home;
    TempDir dir{"ovrin-sftp"};
    TempDir local{"ovrin-sftp-local"};
    std::unique_ptr<SshSession> session;
    std::unique_ptr<SftpChannel> channel;
    // Passed by reference to each transfer: the channel reports its progress in the first and
    // reads the stop request from the second. A test that sets cancel leaves it set for its later
    // transfers.
    std::atomic<uint64_t> transferred{0};
    std::atomic<bool> cancel{false};
};

TEST_F(SftpChannelTest, UploadAndDownloadCarryEveryByteAcrossChunkEdges) {
    // Covers an empty file, a single byte, both sides of 32768 and a file 3 bytes past 1 MiB,
    // which ends in a small partial chunk.
    for (size_t size : {size_t{0}, size_t{1}, size_t{32767}, size_t{32768}, size_t{32769}, size_t{1048579}}) {
        SCOPED_TRACE(size);
        const std::string data = pattern(size);
        const std::string name = "f" + std::to_string(size);
        writeFile(local / name, data);
        // A leftover value from an earlier transfer: the upload has to start its count afresh, not
        // add to it.
        transferred = 77;
        EXPECT_EQ(channel->upload((local / name).string(), remote(name), 0640, transferred, cancel), size);
        EXPECT_EQ(transferred.load(), size);
        EXPECT_EQ(readFile(dir / name), data);
        struct stat st{};
        ASSERT_EQ(::stat(remote(name).c_str(), &st), 0);
        // The mask drops the file type and keeps the permission bits together with setuid, setgid
        // and sticky.
        EXPECT_EQ(st.st_mode & 07777, 0640u);

        EXPECT_EQ(channel->download(remote(name), (local / (name + ".back")).string(), transferred, cancel), size);
        EXPECT_EQ(readFile(local / (name + ".back")), data);
    }
}

// A bulk mover's larger chunks: downloads gather several reads before each local write and uploads keep several
// chunks in flight, moving the unacknowledged rest to the start of their buffer as it fills.
TEST_F(SftpChannelTest, LargerTransferChunksCarryEveryByteAcrossBufferEdges) {
    // The sizes lie just below, at and above one chunk, or end in an odd remainder after several:
    // 200003 is 48 chunks of 4096 and 3395 bytes more.
    struct Case { size_t chunk; std::vector<size_t> sizes; };
    const Case cases[] = {
        {4096, {1, 4095, 4096, 4097, 16384 * 3 + 5, 200003}},
        {size_t{1} << 20, {(size_t{1} << 20) - 1, (size_t{4} << 20) + 7, (size_t{13} << 20) + 3}}};
    for (const auto& c : cases) {
        // The size applies to the transfers that follow on this channel, in both directions.
        channel->setTransferChunkSize(c.chunk);
        for (size_t size : c.sizes) {
            SCOPED_TRACE(std::to_string(c.chunk) + " " + std::to_string(size));
            const std::string data = pattern(size);
            writeFile(local / "up", data);
            EXPECT_EQ(channel->upload((local / "up").string(), remote("up"), 0644, transferred, cancel), size);
            // Compared as a bool because EXPECT_EQ would print both strings on a mismatch, up to
            // 13 MiB each.
            EXPECT_TRUE(readFile(dir / "up") == data) << "the upload differs from its source";
            EXPECT_EQ(channel->download(remote("up"), (local / "down").string(), transferred, cancel), size);
            EXPECT_EQ(transferred.load(), size);
            EXPECT_TRUE(readFile(local / "down") == data) << "the download differs from its source";
        }
    }
}

TEST_F(SftpChannelTest, AnUploadOfALocalFileThatCannotBeReadFailsInsteadOfSendingNothing) {
    // On Linux a folder can be opened for reading and fails only at the first read. That failed
    // read must not pass for the end of an empty file, which would leave an empty remote file and
    // report success.
    const std::string folder = local.path().string();
    EXPECT_EQ(thrown([&] { channel->upload(folder, remote("folder"), 0644, transferred, cancel); }),
              "SFTP: Failed to read local file: " + folder);
}

TEST_F(SftpChannelTest, DownloadResumesAtAnOffsetAndReadFileStopsAtItsLimit) {
    const std::string data = pattern(3000);
    writeFile(dir / "three", data);
    writeFile(local / "three", data.substr(0, 1000));
    // The last argument is the offset to go on from, and the result counts it: 1000 bytes already
    // there plus 2000 fetched gives 3000. The local file keeps its first 1000 bytes.
    EXPECT_EQ(channel->download(remote("three"), (local / "three").string(), transferred, cancel, 1000), 3000u);
    EXPECT_EQ(readFile(local / "three"), data);

    EXPECT_EQ(channel->readFile(remote("three"), 100), data.substr(0, 100));
    EXPECT_EQ(channel->readFile(remote("three")), data);
    writeFile(dir / "big", pattern(1 << 20));
    // The limit is beyond 32768 and not a multiple of it, so the result has to be cut at an exact
    // byte in the middle of a larger file.
    EXPECT_EQ(channel->readFile(remote("big"), 40000), pattern(1 << 20).substr(0, 40000));
}

TEST_F(SftpChannelTest, ACancelledTransferStopsBeforeTheFirstChunk) {
    writeFile(dir / "src", pattern(100000));
    writeFile(local / "dst", "old contents");
    // Set before the call, so the transfers below open their files but move no data.
    cancel = true;
    EXPECT_EQ(channel->download(remote("src"), (local / "dst").string(), transferred, cancel), 0u);
    // A download from offset 0 empties the local file before it looks at cancel, so the old
    // contents are lost even though nothing was copied.
    EXPECT_EQ(readFile(local / "dst"), "");
    // A cancelled resume returns its offset, since the result is a position in the file and not
    // the number of bytes moved.
    EXPECT_EQ(channel->download(remote("src"), (local / "dst").string(), transferred, cancel, 500), 500u);

    writeFile(local / "up", pattern(100000));
    EXPECT_EQ(channel->upload((local / "up").string(), remote("up"), 0644, transferred, cancel), 0u);
    // The remote file was created before the upload stopped, so a cancelled upload can leave an
    // empty file behind.
    EXPECT_EQ(readFile(dir / "up"), "");
}

TEST_F(SftpChannelTest, ListingStatAndLinksReportWhatTheServerHolds) {
    // A new folder lists as empty, so "." and ".." are left out.
    EXPECT_TRUE(channel->listDir(dir.path().string()).empty());
    writeFile(dir / "a.txt", "12345");
    fs::create_directory(dir / "sub");
    fs::create_symlink("a.txt", dir / "link");
    fs::create_directory(dir / (std::string(250, 'n')));

    auto entries = channel->listDir(dir.path().string());
    std::map<std::string, SftpEntry> byName;
    for (const auto& e : entries) byName[e.name] = e;
    ASSERT_EQ(byName.size(), 4u);
    EXPECT_EQ(byName["a.txt"].size, 5u);
    // 0170000 selects the file type bits, and 0100000 is a regular file.
    EXPECT_EQ(byName["a.txt"].permissions & 0170000, 0100000u);
    EXPECT_FALSE(byName["a.txt"].isDir);
    EXPECT_TRUE(byName["sub"].isDir);
    EXPECT_TRUE(byName["link"].isSymlink);
    EXPECT_TRUE(byName[std::string(250, 'n')].isDir);
    EXPECT_GT(byName["a.txt"].mtime, 1600000000u);

    // The name is the part of the requested path after its last slash, which is why a trailing
    // slash below gives an empty name.
    EXPECT_EQ(channel->stat(remote("a.txt")).name, "a.txt");
    // stat describes the link itself and does not follow it to a.txt.
    EXPECT_TRUE(channel->stat(remote("link")).isSymlink);
    EXPECT_EQ(channel->stat(remote("sub") + "/").name, "");
    EXPECT_TRUE(channel->stat(remote("sub") + "/").isDir);
    EXPECT_EQ(channel->readlink(remote("link")), "a.txt");
    // The expected path is made canonical as well, because the temp folder may itself be reached
    // through a link.
    EXPECT_EQ(channel->realpath(remote("sub") + "/../a.txt"), fs::canonical(dir / "a.txt").string());
}

TEST_F(SftpChannelTest, ChangesReachTheServer) {
    const std::string d = remote("made");
    // These calls return 0 on success; on failure they throw, as the table of error texts below
    // shows.
    EXPECT_EQ(channel->mkdir(d, 0755), 0);
    EXPECT_TRUE(fs::is_directory(d));
    // The permission bits above 0777 are kept as given.
    EXPECT_EQ(channel->setPermissions(d, 02775), 0);
    // The server reports the type along with the permissions: 040000 for a directory plus the
    // 02775 just set.
    EXPECT_EQ(channel->stat(d).permissions, 042775u);

    // The first append creates the file and the second adds to its end.
    channel->appendFile(d + "/keys", "one\n", 0600);
    channel->appendFile(d + "/keys", "two\n", 0600);
    EXPECT_EQ(readFile(fs::path(d) / "keys"), "one\ntwo\n");

    EXPECT_EQ(channel->rename(d + "/keys", d + "/moved"), 0);
    EXPECT_EQ(readFile(fs::path(d) / "moved"), "one\ntwo\n");
    // The folder has to be empty before rmdir can remove it.
    EXPECT_EQ(channel->unlink(d + "/moved"), 0);
    EXPECT_EQ(channel->rmdir(d), 0);
    EXPECT_FALSE(fs::exists(d));
}

TEST_F(SftpChannelTest, FailuresNameThePathAndTheServersReason) {
    const std::string missing = remote("missing");
    writeFile(dir / "file", "x");
    writeFile(dir / "other", "y");
    const std::string noLocal = (local / "nope" / "x").string();
    // One failing call with the message it must give. A text that ends in a space is only the
    // start of the message.
    struct Case {
        std::function<void()> call;
        std::string text;
    };
    const std::vector<Case> cases = {
        {[&] { channel->stat(missing); }, "SFTP: Failed to stat '" + missing + "': No such file or directory"},
        {[&] { channel->listDir(missing); },
         "SFTP: Failed to open directory '" + missing + "': No such file or directory"},
        {[&] { channel->readFile(missing); }, "SFTP: Failed to open '" + missing + "': No such file or directory"},
        {[&] { channel->download(missing, (local / "d").string(), transferred, cancel); },
         "SFTP: Failed to open '" + missing + "': No such file or directory"},
        {[&] { channel->download(remote("file"), noLocal, transferred, cancel); },
         "SFTP: Failed to open local file: " + noLocal},
        {[&] { channel->upload(noLocal, remote("up"), 0644, transferred, cancel); },
         "SFTP: Failed to open local file: " + noLocal},
        {[&] { channel->upload((dir / "file").string(), missing + "/x", 0644, transferred, cancel); },
         "SFTP: Failed to open remote '" + missing + "/x': No such file or directory"},
        {[&] { channel->appendFile(missing + "/x", "a", 0600); },
         "SFTP: Failed to open '" + missing + "/x' for append: No such file or directory"},
        {[&] { channel->mkdir(remote("file"), 0755); }, "SFTP: Failed to mkdir '" + remote("file") + "': General failure"},
        {[&] { channel->rmdir(missing); }, "SFTP: Failed to rmdir '" + missing + "': No such file or directory"},
        {[&] { channel->unlink(missing); }, "SFTP: Failed to unlink '" + missing + "': No such file or directory"},
        {[&] { channel->setPermissions(missing, 0644); },
         "SFTP: Failed to setstat '" + missing + "': No such file or directory"},
        {[&] { channel->readlink(remote("file")); }, "SFTP: Failed to readlink '" + remote("file") + "': "},
        {[&] { channel->realpath(missing + "/x"); }, "SFTP: Failed to resolve path '" + missing + "/x': "},
        // OpenSSH's server will not rename onto an existing name: a replacing caller removes the target first.
        {[&] { channel->rename(remote("file"), remote("other")); },
         "SFTP: Failed to rename '" + remote("file") + "' -> '" + remote("other") + "': General failure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = thrown(c.call);
        // For these cases the server's own reason is left open, so the text is compared as a
        // prefix; in the others it has to match completely.
        if (c.text.back() == ' ')
            EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
        else
            EXPECT_EQ(text, c.text);
    }
    // A refused request leaves the channel usable.
    EXPECT_EQ(channel->readFile(remote("other")), "y");
    EXPECT_FALSE(channel->broken());
    // The failed download did not create the missing local folder.
    EXPECT_FALSE(fs::exists(local / "nope"));
}

TEST_F(SftpChannelTest, AClosedChannelRefusesEveryOperation) {
    channel->close();
    // Closing a closed channel does nothing.
    channel->close();
    EXPECT_FALSE(channel->isOpen());
    // The open check comes before any work on paths or local files, so the calls give the same
    // text whether or not their paths exist.
    const std::vector<std::function<void()>> calls = {
        [&] { channel->listDir("/"); },
        [&] { channel->stat("/"); },
        [&] { channel->readFile("/etc/hostname"); },
        [&] { channel->download("/a", "/tmp/a", transferred, cancel); },
        [&] { channel->upload("/etc/hostname", "/a", 0644, transferred, cancel); },
        [&] { channel->mkdir("/a", 0755); },
        [&] { channel->rename("/a", "/b"); },
        [&] { channel->realpath("."); },
    };
    for (const auto& call : calls) EXPECT_EQ(thrown(call), "SFTP: Channel not open");
}

TEST_F(SftpChannelTest, AnUnprivilegedAccountMeetsPermissionDenied) {
    std::string error;
    // Has to happen before the login below, which would otherwise be refused.
    ASSERT_TRUE(server->admitUnprivilegedUser(error)) << error;
    SshConfig cfg = keyHop(*server);
    cfg.user = SshdServer::kUnprivilegedUser;
    open(cfg);
    // Others may enter and list the folder but not write in it. The account can therefore reach
    // "closed", whose own mode then refuses the listing, while the missing write permission makes
    // mkdir fail.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::others_read);
    fs::create_directory(dir / "closed");
    fs::permissions(dir / "closed", fs::perms::none);
    EXPECT_EQ(thrown([&] { channel->listDir(remote("closed")); }),
              "SFTP: Failed to open directory '" + remote("closed") + "': Permission denied");
    EXPECT_EQ(thrown([&] { channel->mkdir(remote("new"), 0755); }),
              "SFTP: Failed to mkdir '" + remote("new") + "': Permission denied");
}

// A server that stops answering (a frozen host, a cut cable) fails the call in flight within the time-out, and
// the broken channel still closes at once.
// A listing stops at the entry limit with a sentence, instead of holding whatever a server keeps sending.
TEST_F(SftpChannelTest, AListingLongerThanTheEntryLimitFails) {
    for (int i = 0; i < 1000; ++i) writeFile(dir / ("f" + std::to_string(i)), "x");
    // The limit is inclusive: a folder with exactly 1,000 entries is listed, and one more makes it
    // fail.
    channel->setListEntryLimit(1000);
    EXPECT_EQ(channel->listDir(dir.path().string()).size(), 1000u);
    writeFile(dir / "one-more", "x");
    EXPECT_EQ(thrown([&] { channel->listDir(dir.path().string()); }),
              "SFTP: Failed to read directory '" + dir.path().string() +
                  "': It holds more than 1,000 entries, more than a folder may list.");
    // Going over the limit fails the one listing, and the same channel can go on to list the
    // folder below.
    EXPECT_FALSE(channel->broken());
    // With 0 the limit of 1,000 no longer applies, and the same folder lists its 1,001 entries.
    channel->setListEntryLimit(0);
    EXPECT_EQ(channel->listDir(dir.path().string()).size(), 1001u);

    // Already set when the listing starts. Unlike a cancelled transfer, which returns a count, a
    // cancelled listing throws, so a partial list cannot be taken for a full one.
    std::atomic<bool> stop{true};
    EXPECT_EQ(thrown([&] { channel->listDir(dir.path().string(), &stop); }),
              "SFTP: Failed to read directory '" + dir.path().string() + "': The listing was cancelled.");
}

TEST_F(SftpChannelTest, AFrozenServerGivesAnErrorWithinTheTimeOut) {
    open(keyHop(*server), 2000);
    writeFile(dir / "f", "x");
    // Shows that the channel works before the freeze, so the failure that follows comes from the
    // silent server.
    EXPECT_EQ(channel->readFile(remote("f")), "x");
    server->pauseConnections();
    const auto start = std::chrono::steady_clock::now();
    const std::string text = thrown([&] { channel->stat(remote("f")); });
    const auto failedAfter = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(text, "SFTP: Failed to stat '" + remote("f") + "': The server did not answer within 2 seconds.");
    EXPECT_TRUE(channel->broken());
    // Closed while the server is still frozen: neither step may wait for an answer that will not
    // come. The time for both is part of closedAfter.
    channel.reset();
    session->disconnect();
    const auto closedAfter = std::chrono::steady_clock::now() - start;
    server->resumeConnections();
    // The lower bound shows that the call really waited for an answer instead of failing at once;
    // the upper one leaves slack above the 2 seconds.
    EXPECT_GE(failedAfter, std::chrono::milliseconds(1000));
    EXPECT_LT(failedAfter, std::chrono::milliseconds(4500));
    EXPECT_LT(closedAfter, std::chrono::milliseconds(8000));
}

// Through a jump host the inner session's reads wait inside the outer hop, so the time-out must hold on every hop.
TEST_F(SftpChannelTest, AFrozenTargetBehindAJumpHostGivesAnErrorWithinTheTimeOut) {
    std::string error;
    SshdServer::Options targetOptions;
    // Another loopback address, so the target is a server of its own beside the fixture's, which
    // acts as the jump host.
    targetOptions.listenAddress = "127.0.0.2";
    auto target = SshdServer::start(targetOptions, error);
    ASSERT_TRUE(target) << error;
    // The target accepts the fixture's user key, and keyPath below selects it, so one key logs in
    // to both hops.
    target->authorize(readFile(server->userKey().string() + ".pub"));
    HopConfig last = keyHop(*target, "target");
    last.keyPath = server->userKey().string();
    JumpHostChain chain;
    chain.connect({keyHop(*server, "jump"), last}, nullptr);
    // Sets the limit for the sessions of the chain, in addition to the channel's own time-out in
    // the next line.
    chain.setBlockingTimeout(2000);
    auto inner = std::make_unique<SftpChannel>(&chain.lastSession(), 2000);
    writeFile(dir / "f", "x");
    EXPECT_EQ(inner->readFile(remote("f")), "x");

    // Just the target freezes. The jump host keeps answering, so the outer connection looks
    // healthy while the inner one is silent.
    target->pauseConnections();
    const auto start = std::chrono::steady_clock::now();
    const std::string text = thrown([&] { inner->listDir(dir.path().string()); });
    const auto failedAfter = std::chrono::steady_clock::now() - start;
    // Only the start of the reason is compared, as its wording after "The " may differ when the
    // wait ends inside the outer hop.
    EXPECT_EQ(text.rfind("SFTP: Failed to open directory '" + dir.path().string() + "': The ", 0), 0u) << text;
    EXPECT_TRUE(inner->broken());
    // The channel uses the chain's last session, so it has to go before the chain disconnects.
    inner.reset();
    chain.disconnectAll();
    const auto closedAfter = std::chrono::steady_clock::now() - start;
    target->resumeConnections();
    EXPECT_LT(failedAfter, std::chrono::milliseconds(4500));
    EXPECT_LT(closedAfter, std::chrono::milliseconds(8000));
}

class KeepAliveSftpChannelTest : public SftpChannelTest {
protected:
    // The test counts keep-alives in the server's log, and OpenSSH writes such requests there only
    // at a debug level.
    SshdServer::Options options() const override {
        SshdServer::Options o;
        o.logLevel = "DEBUG3";
        return o;
    }
};

// An idle owner's keep-alive reaches the server, at most once per interval, and the channel goes on working.
TEST_F(KeepAliveSftpChannelTest, AnIdleChannelSendsOneKeepAlivePerInterval) {
    // Reads the whole log again on each call and counts the keep-alive requests in it.
    const auto count = [&] {
        const std::string log = readFile(server->logFile());
        int n = 0;
        for (size_t at = log.find("rtype keepalive@"); at != std::string::npos;
             at = log.find("rtype keepalive@", at + 1))
            ++n;
        return n;
    };
    // The second call falls within the same interval and must not send anything.
    channel->keepAlive();
    channel->keepAlive();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The server writes its log in its own time, so the test polls for the first line for up to 10
    // seconds instead of expecting it at once.
    while (count() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(count(), 1);
    // Shows that the channel still works. Messages on one connection arrive in order, so a second
    // keep-alive would have reached the server before this request, and the count after it would
    // show it.
    EXPECT_EQ(channel->realpath(dir.path().string()), fs::canonical(dir.path()).string());
    EXPECT_EQ(count(), 1);
}

// The hostile fixture: its listings hold names that climb out of a folder, one fails half-way and one holds a
// name longer than the first name buffer.
class HostileSftpChannelTest : public SftpChannelTest {
protected:
    // Changes just the SFTP subsystem, so the inherited login and channel meet the hostile
    // replies.
    SshdServer::Options options() const override {
        SshdServer::Options o;
        o.sftpSubsystem = SshdServer::hostileSftpSubsystem();
        return o;
    }
    static std::vector<std::string> names(const std::vector<SftpEntry>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.name);
        return out;
    }
};

TEST_F(HostileSftpChannelTest, NamesArriveAsSentAndABrokenListingFails) {
    const auto evil = channel->listDir("/evil");
    // The channel hands names over unchanged, even those with slashes and "..". A caller that
    // builds paths from them has to check them first, as the recursive delete does.
    EXPECT_EQ(names(evil), (std::vector<std::string>{"ok.txt", "../evil", "a/../../x", "sub"}));
    EXPECT_TRUE(evil[3].isDir);
    EXPECT_EQ(channel->readFile("/evil/ok.txt"), "data:/evil/ok.txt");
    EXPECT_TRUE(channel->listDir("/empty").empty());

    EXPECT_EQ(thrown([&] { channel->listDir("/broken"); }),
              "SFTP: Failed to read directory '/broken': General failure");
    // A name of 600 characters has to arrive whole, and the entry after it must not be lost or
    // cut.
    EXPECT_EQ(names(channel->listDir("/long")), (std::vector<std::string>{std::string(600, 'L'), "short.txt"}));
    // A failed listing closes its handle and leaves the channel usable.
    EXPECT_FALSE(channel->broken());
    EXPECT_EQ(channel->stat("/evil").isDir, true);
    EXPECT_EQ(channel->realpath("."), "/");
}

} // namespace
} // namespace ovrin::test
