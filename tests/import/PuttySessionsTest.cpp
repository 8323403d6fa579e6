#include "import/PuttySessions.h"
#include "import/ImportText.h"
#include "import/ui/PuttyImportDialog.h"

#include "tests/import/PuttyTestFiles.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace ovrin {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::writePuttySession;

// ---- where the sessions are ----

struct FolderCase {
    const char* name;
    std::optional<std::string> puttySessions, puttyDir, xdgConfigHome;  // relative to the test root
    std::vector<std::string> folders;                                    // created before asking
    std::string expected;                                                // relative to the test root
};

class PuttyFolderCases : public ::testing::TestWithParam<FolderCase> {};

// The order was checked against plink 0.78 loading a session from each place.
TEST_P(PuttyFolderCases, PicksTheFolderPuttyReads) {
    const FolderCase& c = GetParam();
    TempDir root;
    auto under = [&root](const std::optional<std::string>& rel) -> std::optional<std::string> {
        if (!rel) return std::nullopt;
        return rel->empty() ? std::string() : (root.path() / *rel).string();
    };
    for (const std::string& folder : c.folders) std::filesystem::create_directories(root / folder);
    ScopedEnv home("HOME", (root / "home").string());
    ScopedEnv sessions("PUTTYSESSIONS", under(c.puttySessions));
    ScopedEnv dir("PUTTYDIR", under(c.puttyDir));
    ScopedEnv xdg("XDG_CONFIG_HOME", under(c.xdgConfigHome));
    EXPECT_EQ(puttySessionsDirectory(), (root / c.expected).string()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    PuttySessions, PuttyFolderCases,
    ::testing::Values(
        FolderCase{"nothing exists: the classic folder", {}, {}, {}, {}, "home/.putty/sessions"},
        FolderCase{"classic folder", {}, {}, {}, {"home/.putty/sessions"}, "home/.putty/sessions"},
        FolderCase{"~/.config/putty exists without sessions", {}, {}, {},
                   {"home/.putty/sessions", "home/.config/putty"}, "home/.config/putty/sessions"},
        FolderCase{"~/.config without putty", {}, {}, {}, {"home/.putty/sessions", "home/.config"},
                   "home/.putty/sessions"},
        FolderCase{"XDG_CONFIG_HOME with putty", {}, {}, "xdg", {"xdg/putty", "home/.config/putty"},
                   "xdg/putty/sessions"},
        FolderCase{"XDG_CONFIG_HOME without putty", {}, {}, "xdg", {"xdg", "home/.config/putty"},
                   "home/.putty/sessions"},
        FolderCase{"empty XDG_CONFIG_HOME means ~/.config", {}, {}, "", {"home/.config/putty"},
                   "home/.config/putty/sessions"},
        FolderCase{"PUTTYDIR before XDG, existing or not", {}, "pd", "xdg", {"xdg/putty"}, "pd/sessions"},
        FolderCase{"PUTTYSESSIONS before all", "ps", "pd", "xdg", {"pd/sessions", "xdg/putty"}, "ps"}));

TEST(PuttySessions, MissingFolderWarningNamesIt) {
    TempDir root;
    std::string missing = (root / "nowhere").string();
    PuttyImportResult result = importPuttySessionsFrom(missing);
    EXPECT_TRUE(result.entries.empty());
    EXPECT_EQ(result.warnings, std::vector<std::string>{"PuTTY sessions not found in " + missing});
}

// ---- session names ----

TEST(PuttySessions, SessionNamesDecodeAndEncodeAsPuttyStoresThem) {
    struct NameCase {
        const char* stored;
        const char* decoded;
    };
    for (const NameCase& c : {NameCase{"My%20Server", "My Server"}, NameCase{"100%", "100%"},
                              NameCase{"a%2", "a%2"}, NameCase{"%zz", "%zz"}, NameCase{"a+b", "a+b"},
                              NameCase{"%2b%2B", "++"}, NameCase{"web%2Fprod%3A1", "web/prod:1"}})
        EXPECT_EQ(decodePuttySessionName(c.stored), c.decoded) << c.stored;

    EXPECT_EQ(encodePuttySessionName("My Server"), "My%20Server");
    EXPECT_EQ(encodePuttySessionName("a-b.c@d_e+F9"), "a-b.c@d_e+F9");
    EXPECT_EQ(encodePuttySessionName("B\xC3\xBCro/1%"), "B%C3%BCro%2F1%25");
    std::string everyByte;
    for (int b = 1; b < 256; ++b) everyByte.push_back(static_cast<char>(b));
    EXPECT_EQ(decodePuttySessionName(encodePuttySessionName(everyByte)), everyByte);
}

// ---- from session file to profile ----

struct SessionCase {
    const char* name;
    std::string storedName;
    std::string text;
    std::vector<std::string> generalWarnings;  // empty: one entry expected
    std::string host, user;
    int port = 22;
    std::string jumpHost;
    std::string notes;
};

class PuttySessionCases : public ::testing::TestWithParam<SessionCase> {};

TEST_P(PuttySessionCases, BecomesTheProfilePuttyWouldConnectTo) {
    const SessionCase& c = GetParam();
    PuttyImportResult result = puttyEntriesFromSessions({parsePuttySessionFile(c.storedName, c.text)});
    EXPECT_EQ(result.warnings, c.generalWarnings) << c.name;
    if (!c.generalWarnings.empty() || c.host.empty()) {
        EXPECT_TRUE(result.entries.empty()) << c.name;
        return;
    }
    ASSERT_EQ(result.entries.size(), 1u) << c.name;
    PuttyImportDialog::Entry entry;
    static_cast<PuttyImportEntry&>(entry) = result.entries[0];
    ConnectionProfile profile = PuttyImportDialog::profileFor(entry);
    EXPECT_EQ(profile.hostname, c.host) << c.name;
    EXPECT_EQ(profile.username, c.user) << c.name;
    EXPECT_EQ(profile.port, c.port) << c.name;
    EXPECT_EQ(profile.jumpHostRaw, c.jumpHost) << c.name;
    EXPECT_EQ(profile.notes, c.notes) << c.name;
    EXPECT_TRUE(isValidUtf8(profile.name) && isValidUtf8(profile.hostname) && isValidUtf8(profile.notes)) << c.name;
}

const std::string kSsh = "Protocol=ssh\n";

INSTANTIATE_TEST_SUITE_P(
    PuttySessions, PuttySessionCases,
    ::testing::Values(
        SessionCase{"default settings are never listed", "Default%20Settings", kSsh + "HostName=x\n", {}, ""},
        SessionCase{"plain session", "web", kSsh + "HostName=web.example\nPortNumber=2200\nUserName=ops\n", {},
                    "web.example", "ops", 2200},
        SessionCase{"port 0 means 22, no upper bound", "p", kSsh + "HostName=h\nPortNumber=0\n", {}, "h", "", 22},
        SessionCase{"port 70000 kept", "p", kSsh + "HostName=h\nPortNumber=70000\n", {}, "h", "", 70000},
        SessionCase{"no protocol: ssh on its default port, as plink connects",
                    "np", "HostName=h\nPortNumber=2200\n", {}, "h", "", 22},
        SessionCase{"protocol is case-sensitive", "up", "Protocol=SSH\nHostName=h\n",
                    {"Skipped non-SSH session \"up\" (protocol: SSH)"}},
        SessionCase{"telnet skipped", "My%20Telnet", "Protocol=telnet\nHostName=h\n",
                    {"Skipped non-SSH session \"My Telnet\" (protocol: telnet)"}},
        SessionCase{"no host name", "empty", kSsh + "UserName=u\n", {"Skipped session \"empty\" (empty hostname)"}},
        SessionCase{"user@host:port split as PuTTY does", "split",
                    kSsh + "HostName=  alice@10.0.0.5:2200\nUserName=bob\nPortNumber=2222\n", {}, "10.0.0.5",
                    "alice", 2222},
        SessionCase{"last @ splits", "at2", kSsh + "HostName=a@b@host\n", {}, "host", "a@b"},
        SessionCase{"bare IPv6 literal keeps its colons", "v6", kSsh + "HostName=fe80::1\n", {}, "fe80::1"},
        SessionCase{"blanks inside the host go", "blank", kSsh + "HostName=my host\t\n", {}, "myhost"},
        SessionCase{"only user@: skipped", "onlyuser", kSsh + "HostName=alice@\n",
                    {"Skipped session \"onlyuser\" (empty hostname)"}},
        SessionCase{"SSH jump host with its user", "j6",
                    kSsh + "HostName=inner\nProxyMethod=6\nProxyHost=bastion\nProxyPort=2222\nProxyUsername=jump\n",
                    {}, "inner", "", 22, "jump@bastion:2222"},
        SessionCase{"SSH jump host on 22 without user", "j6b",
                    kSsh + "HostName=inner\nProxyMethod=6\nProxyHost=bastion\nProxyPort=22\n", {}, "inner", "", 22,
                    "bastion"},
        SessionCase{"IPv6 jump host in brackets", "j6c",
                    kSsh + "HostName=inner\nProxyMethod=6\nProxyHost=fd00::7\nProxyPort=2200\n", {}, "inner", "", 22,
                    "[fd00::7]:2200"},
        SessionCase{"local proxy command warns, no jump host", "j5",
                    kSsh + "HostName=inner\nProxyMethod=5\nProxyHost=bastion\nProxyPort=22\n"
                           "ProxyTelnetCommand=nc %host %port\n",
                    {}, "inner", "", 22, "", "Warning: Unsupported proxy type: Local proxy command"},
        SessionCase{"SOCKS5 proxy noted and warned", "s5",
                    kSsh + "HostName=h\nProxyMethod=2\nProxyHost=gw\nProxyPort=1080\nAgentFwd=1\n", {}, "h", "", 22,
                    "", "AgentForward: yes\nProxy: gw:1080\nWarning: Unsupported proxy type: SOCKS5"},
        SessionCase{"HTTP proxy without host: warning only", "h3", kSsh + "HostName=h\nProxyMethod=3\n", {}, "h", "",
                    22, "", "Warning: Unsupported proxy type: HTTP"},
        SessionCase{"a value past 1024 bytes is absent", "long", kSsh + "HostName=" + std::string(1100, 'a') + "\n",
                    {"Skipped session \"long\" (empty hostname)"}},
        SessionCase{"first line of a key wins, CR LF tolerated", "dup",
                    kSsh + "HostName=first\r\nHostName=second\r\n", {}, "first"},
        SessionCase{"invalid UTF-8 becomes U+FFFD", "caf%E9", kSsh + "HostName=h\xff\n", {},
                    "h\xEF\xBF\xBD"}));

// ---- files that are not session files ----

TEST(PuttySessions, FifoOrDeviceInTheFolderIsWarnedNotRead) {
    TempDir dir;
    writePuttySession(dir.path(), "good", kSsh + "HostName=h1\n");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero");
    std::filesystem::create_directory(dir / "folder");

    auto pending = std::async(std::launch::async, [&dir] { return importPuttySessionsFrom(dir.path().string()); });
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the reader blocked";
    PuttyImportResult result = pending.get();
    ASSERT_EQ(result.entries.size(), 1u);
    EXPECT_EQ(result.entries[0].hostname, "h1");
    ASSERT_EQ(result.warnings.size(), 3u);
    for (const std::string& w : result.warnings) EXPECT_EQ(w.rfind("Skipped session \"", 0), 0u) << w;

    // A key path naming a FIFO is probed without blocking.
    auto probe = std::async(std::launch::async, [&dir] { return isPuttyKeyFile((dir / "fifo").string()); });
    ASSERT_EQ(probe.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the key probe blocked";
    EXPECT_FALSE(probe.get());
}

TEST(PuttySessions, KeyFileIsRecognisedByNameOrFirstLine) {
    TempDir dir;
    std::ofstream(dir / "key") << "  PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\n";
    std::ofstream(dir / "other") << "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    EXPECT_TRUE(isPuttyKeyFile((dir / "key").string()));
    EXPECT_FALSE(isPuttyKeyFile((dir / "other").string()));
    EXPECT_TRUE(isPuttyKeyFile("C:\\keys\\ID.PPK"));
    EXPECT_FALSE(isPuttyKeyFile((dir / "absent").string()));

    PuttyImportResult result = puttyEntriesFromSessions(
        {parsePuttySessionFile("k", kSsh + "HostName=h\nPublicKeyFile=" + (dir / "key").string() + "\n")});
    ASSERT_EQ(result.entries.size(), 1u);
    EXPECT_EQ(result.entries[0].warnings,
              std::vector<std::string>{"PPK format detected; convert to OpenSSH with PuTTYgen"});
}

// plink 0.78 connects to the proxy named by a saved session's own host, port and user.
TEST(PuttySessions, AJumpHostNamingASavedSessionTakesThatSession) {
    PuttyImportResult result = puttyEntriesFromSessions(
        {parsePuttySessionFile("Gate", kSsh + "HostName=10.0.0.1\nPortNumber=2222\nUserName=gw\n"),
         parsePuttySessionFile("Inner", kSsh + "HostName=10.9.9.9\nProxyMethod=6\nProxyHost=Gate\nProxyPort=22\n"),
         parsePuttySessionFile("Other", kSsh + "HostName=10.9.9.8\nProxyMethod=6\nProxyHost=gate\nProxyPort=22\n")});
    ASSERT_EQ(result.entries.size(), 3u);
    PuttyImportDialog::Entry inner, other;
    static_cast<PuttyImportEntry&>(inner) = result.entries[1];
    static_cast<PuttyImportEntry&>(other) = result.entries[2];
    EXPECT_EQ(PuttyImportDialog::profileFor(inner).jumpHostRaw, "gw@10.0.0.1:2222");
    EXPECT_EQ(PuttyImportDialog::profileFor(other).jumpHostRaw, "gate");
}

TEST(PuttySessions, SessionsComeSortedByName) {
    TempDir dir;
    writePuttySession(dir.path(), "beta", kSsh + "HostName=b\n");
    writePuttySession(dir.path(), "Alpha%20One", kSsh + "HostName=a\n");
    writePuttySession(dir.path(), "Default%20Settings", kSsh + "HostName=d\n");
    PuttyImportResult result = importPuttySessionsFrom(dir.path().string());
    EXPECT_TRUE(result.warnings.empty());
    ASSERT_EQ(result.entries.size(), 2u);
    EXPECT_EQ(result.entries[0].name, "Alpha One");
    EXPECT_EQ(result.entries[1].name, "beta");
}

} // namespace
} // namespace ovrin
