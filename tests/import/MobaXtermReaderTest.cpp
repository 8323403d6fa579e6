/*
 * Tests the MobaXterm reader from the inside out: single session definitions, then whole INI
 * texts, then files on disk. Tables compare each decoded field, the entries found and their order,
 * and the exact warnings. Session strings are built by position, because the format identifies a
 * field only by its index. Environment variables are set or unset per test since path tokens and
 * the default file location depend on them, and file reads run under a time limit so that a
 * blocking open fails the run.
 */
#include "import/MobaXtermReader.h"

#include "import/ImportText.h"
#include "tests/import/Utf16Text.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ovrin {
namespace {

using test::ScopedEnv;
using test::TempDir;

// A session definition as MobaXterm writes it: the connection fields go in the third "#" group, "%"-separated.
std::string definition(const std::map<int, std::string>& fields, int count = 35) {
    std::string text;
    // The default of 35 covers indexes 0 to 34, and 34 is the agent forwarding field; a smaller
    // count would drop it.
    for (int i = 0; i < count; ++i) {
        if (i) text += '%';
        // Fields not in the map stay empty but keep their separator, so the later ones don't
        // shift.
        if (auto it = fields.find(i); it != fields.end()) text += it->second;
    }
    // The leading # makes the first group empty and 109 the second. The tail has % signs too, but
    // they lie in a later group and don't count as connection fields.
    return "#109#" + text + "#MobaFont%10%0%0%-1%15%236,236,236#0#";
}

struct SessionCase {
    const char* name;
    std::string definition;
    MobaXtermImportEntry expected;  // name and folder are filled in by the test
};

class MobaXtermSessionCases : public ::testing::TestWithParam<SessionCase> {};

TEST_P(MobaXtermSessionCases, DecodesTheFields) {
    const SessionCase& c = GetParam();
    // Fixes what _MyDocDir_ expands to, so the expected key paths don't depend on the machine.
    ScopedEnv profile("USERPROFILE", "C:\\Users\\admin");
    BookmarkSection section;
    // The folder comes from the section, not from the definition, which is why it is checked
    // against a constant below.
    section.folder = "Prod";
    MobaXtermImportEntry e = parseMobaXtermSession("bm", c.definition, section);
    const MobaXtermImportEntry& x = c.expected;
    EXPECT_EQ(e.name, "bm");
    EXPECT_EQ(e.folder, "Prod");
    EXPECT_EQ(e.sessionType, x.sessionType) << c.name;
    EXPECT_EQ(e.hostname, x.hostname) << c.name;
    EXPECT_EQ(e.port, x.port) << c.name;
    EXPECT_EQ(e.username, x.username) << c.name;
    EXPECT_EQ(e.keyFile, x.keyFile) << c.name;
    EXPECT_EQ(e.agentForward, x.agentForward) << c.name;
    EXPECT_EQ(e.gatewayHost, x.gatewayHost) << c.name;
    EXPECT_EQ(e.gatewayPort, x.gatewayPort) << c.name;
    EXPECT_EQ(e.gatewayUser, x.gatewayUser) << c.name;
    EXPECT_EQ(e.gatewayKey, x.gatewayKey) << c.name;
    EXPECT_EQ(e.warnings, x.warnings) << c.name;
}

// Builds an expected SSH entry (type 0). The default port matches the 22 the reader falls back to.
MobaXtermImportEntry ssh(std::string host, int port = 22, std::string user = "") {
    MobaXtermImportEntry e;
    e.sessionType = 0;
    e.hostname = std::move(host);
    e.port = port;
    e.username = std::move(user);
    return e;
}

// Works on its own copy and returns it, so a table row can state a changed entry as one
// expression.
template <typename F>
MobaXtermImportEntry with(MobaXtermImportEntry e, F change) {
    change(e);
    return e;
}

const char* const kPpkWarning = "PPK format detected; convert to OpenSSH with PuTTYgen";

// Ports of 0 or below fall back to 22 silently; abc and 99999999999, which doesn't fit in 32 bits,
// do so with a warning; 2222x yields its leading digits. Agent forwarding is on only for -1.
// Escape tokens are replaced in a fixed order: in __PERCENT__PTVIRG__ the two tokens share
// underscores, and taking the semicolon first leaves __PERCENT; where the other order would give
// %PTVIRG__. A definition with fewer than three groups yields a default entry.
INSTANTIATE_TEST_SUITE_P(
    MobaXtermReader, MobaXtermSessionCases,
    ::testing::Values(
        SessionCase{"plain", definition({{0, "0"}, {1, "web1"}, {2, "2200"}, {3, "ops"}}), ssh("web1", 2200, "ops")},
        SessionCase{"port 0", definition({{0, "0"}, {1, "h"}, {2, "0"}}), ssh("h")},
        SessionCase{"port -5", definition({{0, "0"}, {1, "h"}, {2, "-5"}}), ssh("h")},
        SessionCase{"port abc", definition({{0, "0"}, {1, "h"}, {2, "abc"}}),
                    with(ssh("h"), [](auto& e) { e.warnings = {"Invalid port value: abc"}; })},
        SessionCase{"port beyond 32 bits", definition({{0, "0"}, {1, "h"}, {2, "99999999999"}}),
                    with(ssh("h"), [](auto& e) { e.warnings = {"Invalid port value: 99999999999"}; })},
        SessionCase{"port 2222x", definition({{0, "0"}, {1, "h"}, {2, "2222x"}}), ssh("h", 2222)},
        SessionCase{"port with blanks and sign", definition({{0, " +0"}, {1, "h"}, {2, " 2022"}}), ssh("h", 2022)},
        SessionCase{"gateway chain keeps its first hop",
                    definition({{0, "0"}, {1, "h"}, {8, "host1__PIPE__host2"}, {9, "2200__PIPE__22"},
                                {10, "u1__PIPE__u2"}}),
                    with(ssh("h"),
                         [](auto& e) {
                             // Hosts, ports and users each carry their own __PIPE__ list, and the
                             // first item of each is taken: host1, 2200 and u1. An empty first
                             // host means no gateway at all, without a warning.
                             e.gatewayHost = "host1";
                             e.gatewayPort = 2200;
                             e.gatewayUser = "u1";
                             e.warnings = {"Multi-hop gateway detected; only first hop imported"};
                         })},
        SessionCase{"gateway port not a number is ignored",
                    definition({{0, "0"}, {1, "h"}, {8, "gw"}, {9, "abc"}}),
                    with(ssh("h"), [](auto& e) { e.gatewayHost = "gw"; })},
        SessionCase{"empty first hop is no gateway", definition({{0, "0"}, {1, "h"}, {8, "__PIPE__gw2"}}), ssh("h")},
        SessionCase{"escape tokens", definition({{0, "0"}, {1, "web__DIEZE__01"}, {3, "50__PERCENT__"}}),
                    ssh("web#01", 22, "50%")},
        SessionCase{"';' before '%'", definition({{0, "0"}, {1, "__PERCENT__PTVIRG__"}}), ssh("__PERCENT;")},
        SessionCase{"agent forwarding -1", definition({{0, "0"}, {1, "h"}, {34, "-1"}}),
                    with(ssh("h"), [](auto& e) { e.agentForward = true; })},
        SessionCase{"agent forwarding 1 is off", definition({{0, "0"}, {1, "h"}, {34, "1"}}), ssh("h")},
        SessionCase{"PuTTY key under the documents folder",
                    definition({{0, "0"}, {1, "h"}, {14, "_MyDocDir_\\keys\\id.ppk"}}),
                    with(ssh("h"),
                         [](auto& e) {
                             // _MyDocDir_ stands for USERPROFILE plus \Documents, and the path
                             // keeps its Windows form. The key is imported despite the warning.
                             e.keyFile = "C:\\Users\\admin\\Documents\\keys\\id.ppk";
                             e.warnings = {kPpkWarning};
                         })},
        SessionCase{"gateway PuTTY key", definition({{0, "0"}, {1, "h"}, {15, "_CurrentDrive_\\gw.PPK__PIPE__x"}}),
                    with(ssh("h"),
                         [](auto& e) {
                             // The first path of the list is kept, _CurrentDrive_ becomes C: and
                             // the extension is matched regardless of case.
                             e.gatewayKey = "C:\\gw.PPK";
                             e.warnings = {"Gateway key is PPK format; convert to OpenSSH with PuTTYgen"};
                         })},
        SessionCase{"short field list", "#109#0%only-host", ssh("only-host")},
        SessionCase{"fewer than three groups", "0%h%22", MobaXtermImportEntry{}},
        SessionCase{"type not a number", definition({{0, "x"}, {1, "h"}, {2, "23"}}),
                    with(ssh("h", 23), [](auto& e) { e.sessionType = -1; })}));

TEST(MobaXtermReader, UnsetVariablesLeaveTheirTokens) {
    // Without USERPROFILE the _MyDocDir_ token is left in the text rather than replaced by an
    // empty string; tokens that don't depend on it are still expanded.
    ScopedEnv profile("USERPROFILE", std::nullopt);
    ScopedEnv appData("APPDATA", "C:\\AD");
    EXPECT_EQ(unescapeMobaXterm("_MyDocDir_\\k.ppk"), "_MyDocDir_\\k.ppk");
    EXPECT_EQ(unescapeMobaXterm("_AppData_\\x__DBLQUO__"), "C:\\AD\\x\"");
}

// ---- whole files ----

struct FileCase {
    const char* name;
    std::string text;
    std::vector<std::string> entries;  // "folder/name" of each entry, in order
    // Messages about the file as a whole, including skipped sessions; the warnings of single
    // entries are not compared here.
    std::vector<std::string> warnings;
};

class MobaXtermFileCases : public ::testing::TestWithParam<FileCase> {};

TEST_P(MobaXtermFileCases, FindsTheSshBookmarks) {
    const FileCase& c = GetParam();
    MobaXtermImportResult result = parseMobaXtermIni(c.text);
    std::vector<std::string> found;
    for (const auto& e : result.entries) found.push_back(e.folder + "/" + e.name);
    // Comparing whole vectors pins the order and rules out extra entries.
    EXPECT_EQ(found, c.entries) << c.name;
    EXPECT_EQ(result.warnings, c.warnings) << c.name;
}

// The smallest definition that is imported: SSH type and a host name.
const std::string kWeb = definition({{0, "0"}, {1, "web"}});

// Names sort by byte value within their section, so Alpha (0x41) precedes beta (0x62). A repeated
// name is resolved before types are checked: the RDP definition of x is replaced by the later SSH
// one and causes no skip warning, while the same name in another section is a separate entry. The
// type is tested before the host name, so t, which has neither, is reported as type -1. A section
// without sessions is no error, but a text without any bookmark section is.
INSTANTIATE_TEST_SUITE_P(
    MobaXtermReader, MobaXtermFileCases,
    ::testing::Values(
        FileCase{"header and SubRep only", "[Bookmarks]\nSubRep=\nImgNum=42\n", {}, {}},
        FileCase{"no bookmark section", "[Misc]\na=b\n", {}, {"No [Bookmarks] sections found"}},
        FileCase{"numbered header with trailing blanks", "[Bookmarks_12]   \nb=" + kWeb + "\n", {"/b"}, {}},
        FileCase{"indented header is an ordinary line", " [Bookmarks]\nb=" + kWeb + "\n", {},
                 {"No [Bookmarks] sections found"}},
        FileCase{"two sections keep their folders as written",
                 "[Bookmarks]\nSubRep=\na=" + kWeb + "\n[Bookmarks_1]\nSubRep=Prod\\Web\nb=" + kWeb + "\n",
                 {"/a", "Prod\\Web/b"}, {}},
        FileCase{"byte order within a section", "[Bookmarks]\nbeta=" + kWeb + "\nAlpha=" + kWeb + "\n",
                 {"/Alpha", "/beta"}, {}},
        FileCase{"a repeated name keeps its last definition",
                 "[Bookmarks]\nx=" + definition({{0, "4"}, {1, "h"}}) + "\nx=" + kWeb + "\n[Bookmarks_2]\nx=" + kWeb +
                     "\n",
                 {"/x", "/x"}, {}},
        FileCase{"comments and other sections", "[Bookmarks]\n;c=" + kWeb + "\n#d=" + kWeb + "\ne=" + kWeb +
                     "\n[Other]\nf=" + kWeb + "\n",
                 {"/e"}, {}},
        FileCase{"non-SSH types are named",
                 "[Bookmarks]\nr=" + definition({{0, "4"}, {1, "h"}}) + "\ns=" + definition({{0, "99"}, {1, "h"}}) +
                     "\nt=plain\nu=" + definition({{0, "0"}}) + "\n",
                 {},
                 {"Skipped non-SSH session \"r\" (RDP)", "Skipped non-SSH session \"s\" (type 99)",
                  "Skipped non-SSH session \"t\" (type -1)", "Skipped session \"u\" (empty hostname)"}},
        FileCase{"CR LF and a byte-order mark", "\xEF\xBB\xBF[Bookmarks]\r\nSubRep=Ops\r\nw=" + kWeb + "\r\n",
                 {"Ops/w"}, {}},
        FileCase{"Windows-1252 text arrives as UTF-8", "[Bookmarks]\nSubRep=B\xFCro\nCaf\xE9=" + kWeb + "\n",
                 {"B\xC3\xBCro/Caf\xC3\xA9"}, {}},
        FileCase{"UTF-8 text stays", "[Bookmarks]\nSubRep=B\xC3\xBCro\nw=" + kWeb + "\n", {"B\xC3\xBCro/w"}, {}},
        FileCase{"a file saved as UTF-16",
                 test::utf16WithBom("[Bookmarks]\r\nSubRep=B\xC3\xBCro\r\nw=" + kWeb + "\r\n"), {"B\xC3\xBCro/w"}, {}},
        FileCase{"a file saved as big-endian UTF-16",
                 test::utf16WithBom("[Bookmarks]\nSubRep=Ops\nw=" + kWeb + "\n", true), {"Ops/w"}, {}}));

TEST(MobaXtermReader, EveryTextComesOutValidUtf8) {
    // The high bytes aren't valid UTF-8, so the text is read as Windows-1252: E9 becomes é, 9F
    // becomes Ÿ and 80 the euro sign. They are placed in the folder, the name and two fields to
    // cover each kind of text. Three groups are enough here; the font group is optional.
    std::string bytes = "[Bookmarks]\nSubRep=\x81\x8D\xFF\n\x80name=#109#0%h\xE9st%22%\x9Fuser\n";
    MobaXtermImportResult result = parseMobaXtermIni(bytes);
    ASSERT_EQ(result.entries.size(), 1u);
    const auto& e = result.entries[0];
    EXPECT_EQ(e.hostname, "h\xC3\xA9st");
    EXPECT_EQ(e.username, "\xC5\xB8user");
    EXPECT_EQ(e.name, "\xE2\x82\xACname");
    // The folder is checked only for validity; its bytes 81 and 8D have no Windows-1252 character.
    for (const std::string* s : {&e.name, &e.folder, &e.hostname, &e.username}) EXPECT_TRUE(isValidUtf8(*s)) << *s;
}

// ---- reading the file ----

MobaXtermImportResult importWithin30s(const std::string& path) {
    // The async policy forces a real thread; a deferred call would never become ready under
    // wait_for. The path is captured by copy, so the thread owns its own string.
    auto pending = std::async(std::launch::async, [path] { return importMobaXterm(path); });
    // Returning on a timeout would not help, because the destructor of a future from std::async
    // waits for its thread and would hang as well. Ending the process is the only way out.
    if (pending.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "reading " << path << " blocked";
        std::abort();  // the reader thread cannot be joined
    }
    return pending.get();
}

TEST(MobaXtermReader, OnlyRegularFilesAreRead) {
    TempDir dir;
    std::string fifo = (dir / "MobaXterm.ini").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO, an endless device, a directory and a missing file must all end in the same way: no
    // entries and a single warning naming the path.
    for (const std::string& path : {fifo, std::string("/dev/zero"), dir.path().string(), (dir / "absent").string()}) {
        MobaXtermImportResult result = importWithin30s(path);
        EXPECT_TRUE(result.entries.empty()) << path;
        ASSERT_EQ(result.warnings.size(), 1u) << path;
        EXPECT_EQ(result.warnings[0].rfind("Could not open MobaXterm INI file: " + path, 0), 0u) << result.warnings[0];
    }

    // The + operators bind tighter than <<, so the full text is built first; the temporary stream
    // then closes before the import below.
    std::ofstream(dir / "sessions.mxtsessions", std::ios::binary) << "[Bookmarks]\nSubRep=B\xFCro\nw=" + kWeb + "\n";
    MobaXtermImportResult result = importWithin30s((dir / "sessions.mxtsessions").string());
    ASSERT_EQ(result.entries.size(), 1u);
    // Confirms that the Windows-1252 fallback also applies when the text comes from disk.
    EXPECT_EQ(result.entries[0].folder, "B\xC3\xBCro");
}

TEST(MobaXtermReader, DefaultFileNeedsTheProfileFolder) {
    ScopedEnv profile("USERPROFILE", std::nullopt);
    // An empty path asks for the default file, which can't be located without USERPROFILE.
    MobaXtermImportResult result = importMobaXterm("");
    EXPECT_EQ(result.warnings, std::vector<std::string>{"Could not determine USERPROFILE directory"});

    TempDir dir;
    // Declared after the unset one above, so it is destroyed first and the two changes are undone
    // in reverse order.
    ScopedEnv set("USERPROFILE", dir.path().string());
    result = importMobaXterm("");
    ASSERT_EQ(result.warnings.size(), 1u);
    // The default path is joined with backslashes on every platform. Nothing exists under that
    // name in the new directory, so the warning reveals which path was tried.
    EXPECT_EQ(result.warnings[0].rfind("Could not open MobaXterm INI file: " + dir.path().string() +
                                           "\\Documents\\MobaXterm\\MobaXterm.ini",
                                       0),
              0u)
        << result.warnings[0];
}

} // namespace
} // namespace ovrin
