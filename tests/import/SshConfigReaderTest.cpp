// The reader's defences against hostile or broken file trees, and its pattern matching.
#include "import/SshConfigReader.h"
#include "tests/import/SshConfigTestSupport.h"
#include "tests/import/Utf16Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include <sys/stat.h>

namespace ovrin {
namespace {

bool containsText(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
}

int countText(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& l) { return l.find(text) != l.npos; }));
}

TEST(SshConfigReaderTest, DoublingIncludeTreeStopsAtTheFileCap) {
    // Every file includes the next one twice: unbounded, that is 131,070 reads.
    test::SshConfigHome home;
    test::ConfigFiles files{{"config", "Include f1.conf f1.conf\n"}};
    for (int n = 1; n <= 16; ++n) {
        const std::string next = "f" + std::to_string(n + 1) + ".conf";
        files.emplace_back("f" + std::to_string(n) + ".conf",
                           "Host h" + std::to_string(n) + "\n" + (n < 16 ? "Include " + next + " " + next + "\n" : ""));
    }
    const std::string config = home.write(files);

    const auto started = std::chrono::steady_clock::now();
    const SshConfigImportResult result = importSshConfig(config);
    const auto elapsed = std::chrono::steady_clock::now() - started;

    // One host per file read, so the host count is the number of files read.
    EXPECT_EQ(result.hosts.size(), SshConfigLimits::kMaxFilesRead);
    EXPECT_EQ(countText(result.warnings, "Include expansion stopped after reading 1000 files"), 1);
    EXPECT_LT(elapsed, std::chrono::seconds(20));
}

TEST(SshConfigReaderTest, ExpandedTextStopsAtItsCapAndLargeFilesAreRefused) {
    test::SshConfigHome home;
    // Just under the one-file cap; five copies pass the 16 MiB cap of the whole text.
    std::string big = "Host big\n";
    big += std::string(SshConfigLimits::kMaxFileBytes - big.size() - 64, '#') + "\n";
    std::string huge = "Host huge\n" + std::string(SshConfigLimits::kMaxFileBytes, '#') + "\n";
    const std::string config = home.write({{"config", "Host first\nInclude huge.conf\n"
                                                      "Include big.conf big.conf big.conf big.conf big.conf\n"
                                                      "Host after\n"},
                                           {"big.conf", big},
                                           {"huge.conf", huge}});
    const SshConfigImportResult result = importSshConfig(config);

    EXPECT_TRUE(containsText(result.warnings, "Could not read Include file: " + home.path("huge.conf")));
    EXPECT_TRUE(containsText(result.warnings, home.path("huge.conf") + " is larger than 4 MiB"));
    EXPECT_EQ(countText(result.warnings, "grew past 16 MiB"), 1);
    std::vector<std::string> aliases;
    for (const SshConfigHost& host : result.hosts) aliases.push_back(host.alias);
    // Four copies fit; the fifth is cut inside its padding, and nothing after it is read.
    EXPECT_EQ(aliases, (std::vector<std::string>{"first", "big", "big", "big", "big", "big"}));

    const std::string tooBig = home.write({{"top-huge", huge}});
    const SshConfigImportResult refused = importSshConfig(tooBig);
    EXPECT_TRUE(refused.hosts.empty());
    ASSERT_FALSE(refused.warnings.empty());
    EXPECT_EQ(refused.warnings.front(), "Could not open SSH config file: " + tooBig);
    EXPECT_TRUE(containsText(refused.warnings, "is larger than 4 MiB"));
}

TEST(SshConfigReaderTest, FifosAndDevicesAreNotReadAndNothingHangs) {
    test::SshConfigHome home;
    const std::string fifo = home.path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string config = home.write({{"config", "Include fifo\nInclude /dev/zero\nHost kept\n"}});

    const SshConfigImportResult viaInclude = importSshConfig(config);
    EXPECT_EQ(viaInclude.warnings, (std::vector<std::string>{"Could not read Include file: " + fifo,
                                                             "Could not read Include file: /dev/zero"}));
    ASSERT_EQ(viaInclude.hosts.size(), 1u);
    EXPECT_EQ(viaInclude.hosts.front().alias, "kept");

    for (const std::string& path : {fifo, std::string("/dev/zero")}) {
        const SshConfigImportResult direct = importSshConfig(path);
        EXPECT_TRUE(direct.hosts.empty());
        ASSERT_EQ(direct.warnings.size(), 2u) << path;
        EXPECT_EQ(direct.warnings[0], "Could not open SSH config file: " + path);
        EXPECT_EQ(direct.warnings[1], path + " is not a regular file, so it was not read.");
    }
}

TEST(SshConfigReaderTest, DefaultFileAndMissingHome) {
    test::SshConfigHome home;
    home.write({{".ssh/config", "Host fromdefault\n  HostName d.example\n"}});
    const SshConfigImportResult found = importSshConfig("");
    ASSERT_EQ(found.hosts.size(), 1u);
    EXPECT_EQ(found.hosts.front().hostName, "d.example");

    const std::string missing = home.path("nope/config");
    EXPECT_EQ(importSshConfig(missing).warnings,
              std::vector<std::string>{"Could not open SSH config file: " + missing});

    test::ScopedEnv noHome("HOME", std::nullopt);
    const SshConfigImportResult none = importSshConfig("");
    EXPECT_TRUE(none.hosts.empty());
    EXPECT_EQ(none.warnings, std::vector<std::string>{"Could not determine HOME directory"});
}

TEST(SshConfigReaderTest, WildcardsInFolderPartsAreExpandedInByteOrder) {
    test::SshConfigHome home;
    home.write({{"hosts/b-team/x.conf", ""}, {"hosts/a-team/y.conf", ""}, {"hosts/a-team/x.conf", ""},
                {"hosts/a-team/sub.conf/z", ""}, {"hosts/notes.txt/x.conf", ""}});
    EXPECT_EQ(resolveIncludePaths("hosts/*-team/*.conf", home.path()),
              (std::vector<std::string>{home.path("hosts/a-team/x.conf"), home.path("hosts/a-team/y.conf"),
                                        home.path("hosts/b-team/x.conf")}));
    EXPECT_EQ(resolveIncludePaths("~/hosts/?-team/x.conf", "/elsewhere"),
              (std::vector<std::string>{home.path("hosts/a-team/x.conf"), home.path("hosts/b-team/x.conf")}));
    EXPECT_EQ(resolveIncludePaths("./hosts/../hosts//a-team/x.conf", home.path()),
              std::vector<std::string>{home.path("hosts/a-team/x.conf")});
    EXPECT_TRUE(resolveIncludePaths("nowhere/*/x.conf", home.path()).empty());
}

// A file saved "as Unicode" reads like its UTF-8 twin, an include of either byte order too, and its CR LF ends.
TEST(SshConfigReaderTest, FilesSavedAsUtf16AreRead) {
    test::SshConfigHome home;
    const std::string config = home.write(
        {{"config", test::utf16WithBom("Host caf\xC3\xA9\r\n  HostName caf\xC3\xA9.example\r\n  User ops\r\n"
                                       "Include more.conf\r\n")},
         {"more.conf", test::utf16WithBom("Host db\n  Port 2222\nHost *\n  User admin\n", true)}});
    const SshConfigImportResult result = importSshConfig(config);
    EXPECT_TRUE(result.warnings.empty()) << result.warnings.front();
    ASSERT_EQ(result.hosts.size(), 2u);
    EXPECT_EQ(result.hosts[0].alias, "caf\xC3\xA9");
    EXPECT_EQ(result.hosts[0].hostName, "caf\xC3\xA9.example");
    EXPECT_EQ(result.hosts[0].user, "ops");
    EXPECT_EQ(result.hosts[1].alias, "db");
    EXPECT_EQ(result.hosts[1].port, 2222);
    EXPECT_EQ(result.hosts[1].user, "admin");
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// 16,000 wildcard blocks (by the start of a name, by its end, and with '?') and 16,000 hosts: each host is matched
// only against the blocks that can match it, so the file reads in well under a second instead of pairing all of
// them. The CPU time of the reading thread is measured, which other tests loading the machine do not stretch.
TEST(SshConfigReaderTest, SixteenThousandWildcardAndConcreteNamesReadInUnderASecond) {
    constexpr int kEach = 8000;
    std::string text = "Host *\n  ServerAliveInterval 30\n";
    for (int i = 0; i < kEach; ++i) {
        const std::string n = std::to_string(i);
        text += "Host web" + n + "-*\n  User u" + n + "\n";
        text += "Host *.zone" + n + "\n  Port " + std::to_string(10000 + i) + "\n";
    }
    for (int i = 0; i < kEach; ++i) {
        const std::string n = std::to_string(i);
        text += "Host web" + n + "-app\n  HostName 10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250) +
                "\n";
        text += "Host db.zone" + n + "\n  User db\n";
    }
    text += "Host db?.zone7\n  IdentityFile ~/.ssh/zone7\nHost db1.zone7\n";
    test::SshConfigHome home;
    const std::string config = home.write({{"config", text}});

    const double started = threadCpuSeconds();
    const SshConfigImportResult result = importSshConfig(config);
    const double seconds = threadCpuSeconds() - started;

    EXPECT_TRUE(result.warnings.empty()) << result.warnings.front();
    ASSERT_EQ(result.hosts.size(), 2u * kEach + 1);
    EXPECT_LT(seconds, 1.0);
    const SshConfigHost& web = result.hosts[2 * 4321];
    EXPECT_EQ(web.alias, "web4321-app");
    EXPECT_EQ(web.user, "u4321");
    EXPECT_EQ(web.port, 0);
    const SshConfigHost& db = result.hosts[2 * 4321 + 1];
    EXPECT_EQ(db.alias, "db.zone4321");
    EXPECT_EQ(db.user, "db");
    EXPECT_EQ(db.port, 14321);
    const SshConfigHost& last = result.hosts.back();
    EXPECT_EQ(last.alias, "db1.zone7");
    EXPECT_EQ(last.port, 10007);
    EXPECT_EQ(last.identityFile, home.path(".ssh/zone7"));
}

// Blocks no index can narrow ("*x*") paired with as many hosts: the reader stops at its work cap with a sentence
// and keeps the hosts it read, instead of pairing them all.
TEST(SshConfigReaderTest, AFileBuiltToPairEveryHostWithEveryBlockStopsWithASentence) {
    constexpr int kEach = 6000;
    std::string text;
    for (int i = 0; i < kEach; ++i) text += "Host *" + std::to_string(i) + "*x\n  User u\n";
    for (int i = 0; i < kEach; ++i) text += "Host h" + std::to_string(i) + "-x\n";
    test::SshConfigHome home;
    const std::string config = home.write({{"config", text}});

    const double started = threadCpuSeconds();
    const SshConfigImportResult result = importSshConfig(config);
    const double seconds = threadCpuSeconds() - started;

    EXPECT_LT(seconds, 5.0);
    EXPECT_GT(result.hosts.size(), 0u);
    EXPECT_LT(result.hosts.size(), static_cast<size_t>(kEach));
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_NE(result.warnings[0].find("too many"), std::string::npos) << result.warnings[0];
    EXPECT_NE(result.warnings[0].find(std::to_string(result.hosts.size()) + " of its " + std::to_string(kEach) +
                                      " hosts were read"),
              std::string::npos)
        << result.warnings[0];
    EXPECT_EQ(result.hosts.front().user, "u");
}

// A reader on a worker counts the hosts it read, and stops between two hosts once asked to.
TEST(SshConfigReaderTest, TheReaderCountsItsHostsAndStopsWhenCancelled) {
    test::SshConfigHome home;
    const std::string config = home.write({{"config", "Host a\nHost b\nHost *.x\n  User u\nHost c.x\n"}});
    std::atomic<bool> cancel{false};
    std::atomic<uint64_t> hostsRead{0};
    const SshConfigReadControl control{&cancel, &hostsRead};
    EXPECT_EQ(importSshConfig(config, &control).hosts.size(), 3u);
    EXPECT_EQ(hostsRead.load(), 3u);

    cancel = true;
    hostsRead = 0;
    EXPECT_TRUE(importSshConfig(config, &control).hosts.empty());
    EXPECT_EQ(hostsRead.load(), 0u);
}

struct GlobCase {
    const char* pattern;
    const char* text;
    bool matches;
};

class SshConfigGlobTest : public ::testing::TestWithParam<GlobCase> {};

TEST_P(SshConfigGlobTest, MatchesTheWholeText) {
    const GlobCase& c = GetParam();
    EXPECT_EQ(globMatch(c.pattern, c.text), c.matches) << c.pattern << " vs " << c.text;
}

INSTANTIATE_TEST_SUITE_P(SshConfig, SshConfigGlobTest,
                         ::testing::Values(GlobCase{"*", "", true}, GlobCase{"*.internal", "db.internal", true},
                                           GlobCase{"*.internal", "db.internal.example", false},
                                           GlobCase{"db?", "db1", true}, GlobCase{"db?", "db", false},
                                           GlobCase{"*a*b", "xaybzab", true}, GlobCase{"*a*b", "xaybza", false},
                                           GlobCase{"a**", "a", true}, GlobCase{"Web", "web", false},
                                           GlobCase{"!old", "!old", true}, GlobCase{"a*c?e", "abcdcxe", true}));

} // namespace
} // namespace ovrin
