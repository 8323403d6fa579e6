// The reader's defences against hostile or broken file trees, and its pattern matching.
#include "import/SshConfigReader.h"
#include "tests/import/SshConfigTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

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
