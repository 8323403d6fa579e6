// Real-world ssh_config snippets through the whole import: read, review, commit, and the saved profile read back.
#include "connections/ConnectionDb.h"
#include "import/ui/SshConfigImportDialog.h"
#include "tests/import/SshConfigTestSupport.h"
#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

namespace ovrin {
namespace {

using test::ConfigFiles;

// One row of the table: the files to write, the name to look up after the import, and what must be
// found. The defaults are expectations too: a row that leaves out port, jumpHost or notes asserts
// 22, no jump host and no notes. Rows use designated initializers, so fields must be named in the
// order declared here.
struct Snippet {
    const char* name;
    ConfigFiles files;  // the first is the file opened
    std::string alias;
    // With 0 the test stops after the count, so hostName, user, notes and the rest are never
    // compared; the file-level warnings still are.
    int count = 1;  // profiles expected under that name; 0 checks only that it is absent
    std::string hostName;
    std::string user;
    // The port_parsing row relies on this default: its block says Port 2222, then 22x, then ssh,
    // and the saved port must be 22, with a warning for ssh alone.
    int port = 22;
    std::string jumpHost;
    std::string keyPath;                        // "{dir}" is the home folder; empty: agent authentication
    // Compared as a whole list, so order counts and a row without any asserts that the file gave
    // no warning.
    std::vector<std::string> warnings;          // file-level, exactly
    std::vector<std::string> hostWarnings;      // of the host, exactly
    // The whole text, line by line. Host warnings turn up here a second time, each behind
    // "Warning: ", after lines such as "ForwardAgent: yes" or the full jump chain.
    std::string notes;
    // Left false where the import differs on purpose from ssh's rule that the first value found
    // wins: in own_block_wins_over_earlier_star ssh would take admin from the leading Host *,
    // while the import must give ops.
    bool sshAgrees = false;  // host name, port and a given user also match `ssh -G`
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Snippet. Without it a failing row would be shown as raw bytes.
void PrintTo(const Snippet& snippet, std::ostream* os) { *os << snippet.name; }

// Builds a chain in which every file holds one host and includes the next. For 17 levels, config
// includes l1.conf and so on down to l17.conf, so host h16 sits sixteen includes deep and h17 one
// deeper.
ConfigFiles nestedIncludes(int levels) {
    ConfigFiles files{{"config", "Include l1.conf\n"}};
    for (int n = 1; n <= levels; ++n) {
        // The last file includes one that is not written, l18.conf for 17 levels. The rows expect
        // only the warning about l17.conf, since the import stops before opening it.
        files.emplace_back("l" + std::to_string(n) + ".conf", "Host h" + std::to_string(n) + "\n  User u" +
                                                                  std::to_string(n) + "\nInclude l" +
                                                                  std::to_string(n + 1) + ".conf\n");
    }
    return files;
}

// b.conf is written before a.conf, so creation order and name order differ. Both set Port and the
// first one read wins: 2201 shows that a.conf came first, and user bee comes from b.conf because
// a.conf sets none.
const ConfigFiles kIncludeOrder{{"config", "Host app\n  HostName app.example\nInclude conf.d/*.conf\n"},
                                {"conf.d/b.conf", "Host *\n  Port 2202\n  User bee\n"},
                                {"conf.d/a.conf", "Host *\n  Port 2201\n"}};
// The star must match alpha and beta but not .hidden, as in a shell glob; the host in that folder
// may not appear among the profiles.
const ConfigFiles kWildcardFolders{{"config", "Include */config\n"},
                                   {"alpha/config", "Host alpha\n  HostName 10.1.0.1\n"},
                                   {"beta/config", "Host beta\n  HostName 10.1.0.2\n  User b\n"},
                                   {".hidden/config", "Host hidden\n"}};
const ConfigFiles kJumpForms{{"config", "Host a\n  ProxyJump ops@gw\n"
                                        "Host b\n  ProxyJump gw:2200\n"
                                        "Host c\n  ProxyJump elsewhere\n"
                                        "Host gw22\n  HostName gw.example\n  Port 22\n"
                                        "Host d\n  ProxyJump gw22\n"}};
// A # inside quotes belongs to the value, giving a#b, while an unquoted one after a space starts a
// comment, leaving just a.
const ConfigFiles kQuoting{{"config", "Host q1\n  HostName \"my host\"\n"
                                      "Host q2\n  HostName \"a#b\"\n"
                                      "Host q3\n  HostName a #b\n"}};
const ConfigFiles kChain{{"config", "Host bastion\n  HostName 10.0.0.1\n  User ops\n  Port 2222\n"
                                    "Host app\n  HostName app.internal\n  ProxyJump bastion,inner\n"}};

const ConfigFiles kEmptyPattern{{"config", "Host before\n  User b\nHost \"\"\n  User spill\n"}};

// Rows copy the shared file sets above while the program starts up, and objects in one source file
// are built in order of definition, so those sets must stay above this table. Names become test
// names: keep them unique and made of letters, digits and underscores.
const Snippet kSnippets[] = {
    {.name = "include_glob_reads_a_first", .files = kIncludeOrder, .alias = "app", .hostName = "app.example",
     .user = "bee", .port = 2201},
    {.name = "include_wildcard_folder", .files = kWildcardFolders, .alias = "beta", .hostName = "10.1.0.2",
     .user = "b"},
    {.name = "include_wildcard_folder_skips_dot_folders", .files = kWildcardFolders, .alias = "hidden", .count = 0},
    {.name = "include_folder_and_missing_glob",
     .files = {{"config", "Include conf.d\nInclude missing.d/*.conf\nHost x\n"}, {"conf.d/keep", "Host y\n"}},
     .alias = "x", .hostName = "x", .warnings = {"Could not read Include file: {dir}/conf.d"}},
    {.name = "include_cycle",
     .files = {{"config", "Include one.conf\n"},
               {"one.conf", "Host one\n  HostName 1.example\nInclude two.conf\n"},
               {"two.conf", "Host two\n  User t\nInclude one.conf\n"}},
     .alias = "one", .hostName = "1.example", .warnings = {"Skipped Include cycle: {dir}/one.conf"}},
    {.name = "self_include_lists_hosts_once",
     .files = {{"config", "Host self\n  HostName s.example\nInclude config\n"}}, .alias = "self",
     .hostName = "s.example", .warnings = {"Skipped Include cycle: {dir}/config"}},
    {.name = "seventeen_levels_sixteenth_read", .files = nestedIncludes(17), .alias = "h16", .hostName = "h16",
     .user = "u16", .warnings = {"Include nesting too deep; skipped: {dir}/l17.conf"}},
    {.name = "seventeen_levels_seventeenth_skipped", .files = nestedIncludes(17), .alias = "h17", .count = 0,
     .warnings = {"Include nesting too deep; skipped: {dir}/l17.conf"}},
    {.name = "match_skipped",
     .files = {{"config", "Match host web\n  User matched\nHost web\n  HostName w.example\n"}}, .alias = "web",
     .hostName = "w.example", .warnings = {"'Match' blocks are not supported and were skipped"}},
    {.name = "host_line_with_two_names", .files = {{"config", "Host web db\n  HostName 10.0.0.5\n  User ops\n"}},
     .alias = "db", .hostName = "10.0.0.5", .user = "ops", .sshAgrees = true},
    {.name = "host_star_first_and_last",
     .files = {{"config", "Host *\n  User first\nHost web\n  Port 2201\n"
                          "Host *\n  User last\n  HostName fallback.example\n  Port 9999\n"}},
     .alias = "web", .hostName = "fallback.example", .user = "first", .port = 2201, .sshAgrees = true},
    {.name = "own_block_wins_over_earlier_star", .files = {{"config", "Host *\n  User admin\nHost web\n  User ops\n"}},
     .alias = "web", .hostName = "web", .user = "ops"},
    {.name = "options_before_first_host_come_last",
     .files = {{"config", "User root\nHost *\n  User admin\nHost web\n  HostName w\n"}}, .alias = "web",
     .hostName = "w", .user = "admin"},
    {.name = "option_less_host_shares_next_block", .files = {{"config", "Host a\nHost b\n  User x\n"}}, .alias = "a",
     .hostName = "a", .user = "x"},
    {.name = "equals_sign_forms", .files = {{"config", "Host eq\n  HostName=eq.example\n  Port = 2200\n"}},
     .alias = "eq", .hostName = "eq.example", .port = 2200, .sshAgrees = true},
    {.name = "proxyjump_chain_resolves_first_hop", .files = kChain, .alias = "app", .hostName = "app.internal",
     .jumpHost = "ops@10.0.0.1:2222", .hostWarnings = {"Only the first ProxyJump hop was imported"},
     .notes = "Full ProxyJump chain: bastion,inner\nWarning: Only the first ProxyJump hop was imported",
     .sshAgrees = true},
    {.name = "proxyjump_user_at_host_kept", .files = kJumpForms, .alias = "a", .hostName = "a", .jumpHost = "ops@gw"},
    {.name = "proxyjump_host_port_kept", .files = kJumpForms, .alias = "b", .hostName = "b", .jumpHost = "gw:2200"},
    {.name = "proxyjump_unknown_alias_kept", .files = kJumpForms, .alias = "c", .hostName = "c",
     .jumpHost = "elsewhere"},
    {.name = "proxyjump_alias_port_22_dropped", .files = kJumpForms, .alias = "d", .hostName = "d",
     .jumpHost = "gw.example"},
    {.name = "proxyjump_none", .files = {{"config", "Host web\n  ProxyJump none\nHost *\n  ProxyJump bastion\n"}},
     .alias = "web", .hostName = "web", .sshAgrees = true},
    {.name = "identityfile_tokens",
     .files = {{"config", "Host web\n  HostName web.example\n  User deploy\n  IdentityFile ~/.ssh/id_%u_%r_%h\n"
                          "  IdentityFile ~/.ssh/other\n"}},
     .alias = "web", .hostName = "web.example", .user = "deploy", .keyPath = "{dir}/.ssh/id_deploy_%r_web.example",
     .hostWarnings = {"Additional IdentityFile ignored: ~/.ssh/other"},
     .notes = "Warning: Additional IdentityFile ignored: ~/.ssh/other"},
    {.name = "identityfile_home_and_percent", .files = {{"config", "Host k\n  IdentityFile %d/keys/100%%_%h.pem\n"}},
     .alias = "k", .hostName = "k", .keyPath = "{dir}/keys/100%_k.pem"},
    {.name = "hostname_quoted_space", .files = kQuoting, .alias = "q1", .hostName = "my host"},
    {.name = "hostname_quoted_hash", .files = kQuoting, .alias = "q2", .hostName = "a#b"},
    {.name = "hostname_trailing_comment", .files = kQuoting, .alias = "q3", .hostName = "a"},
    {.name = "crlf_line_ends",
     .files = {{"config", "Host crlf\r\n  HostName crlf.example\r\n  User u\r\n  Port 2022 \r\n"}}, .alias = "crlf",
     .hostName = "crlf.example", .user = "u", .port = 2022, .sshAgrees = true},
    {.name = "bang_is_a_plain_name", .files = {{"config", "Host !old\n  HostName old.example\n"}}, .alias = "!old",
     .hostName = "old.example"},
    {.name = "port_parsing", .files = {{"config", "Host p\n  Port 2222\n  Port 22x\n  Port ssh\n"}}, .alias = "p",
     .hostName = "p", .hostWarnings = {"Invalid port value: ssh"}, .notes = "Warning: Invalid port value: ssh"},
    {.name = "proxycommand_warned_once",
     .files = {{"config", "Host pc\n  ProxyCommand nc %h %p\nHost *\n  ProxyCommand other\n"}}, .alias = "pc",
     .hostName = "pc", .hostWarnings = {"ProxyCommand is not supported: nc %h %p"},
     .notes = "Warning: ProxyCommand is not supported: nc %h %p"},
    {.name = "forwards_and_agent",
     .files = {{"config", "Host fw\n  ForwardAgent YES\n  LocalForward 8080 localhost:80\n"
                          "  RemoteForward 9000 localhost:9000\nHost *\n  LocalForward 5432 db:5432\n"}},
     .alias = "fw", .hostName = "fw",
     .notes = "ForwardAgent: yes\nLocalForward: 8080 localhost:80\nLocalForward: 5432 db:5432\n"
              "RemoteForward: 9000 localhost:9000"},
    {.name = "empty_quoted_pattern_is_no_host", .files = kEmptyPattern, .alias = "", .count = 0},
    {.name = "empty_quoted_pattern_keeps_its_options", .files = kEmptyPattern, .alias = "before",
     .hostName = "before", .user = "b"},
    {.name = "invalid_utf8_replaced", .files = {{"config", "Host bad\n  HostName caf\xe9.example\n"}}, .alias = "bad",
     .hostName = "caf\xEF\xBF\xBD.example"},
};

// Asks the system's ssh how it understands the same file. With -G it prints the resolved options
// and exits without connecting, and -F also keeps the system-wide configuration out. The result is
// empty if ssh printed nothing usable.
std::map<std::string, std::string> sshEffectiveConfig(const std::string& file, const std::string& alias,
                                                      const std::string& home) {
    const test::CapturedRun run = test::runCaptured({"/usr/bin/ssh", "-G", "-F", file, alias}, {"HOME=" + home}, 20000);
    std::map<std::string, std::string> values;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t space = line.find(' ');
        // Splits at the first space only, so "hostname app.internal" becomes hostname and
        // app.internal and a value with spaces stays whole. emplace keeps the first line of an
        // option that is printed several times.
        if (space != std::string::npos) values.emplace(line.substr(0, space), line.substr(space + 1));
    }
    return values;
}

class SshConfigSnippetTest : public ::testing::TestWithParam<Snippet> {};

TEST_P(SshConfigSnippetTest, ImportsTheHostAsTheRulesSay) {
    const Snippet& c = GetParam();
    // Declared first because it sets HOME, which the import needs for ~ and %d, and because it is
    // then destroyed last, after the dialog and the database whose file lies in its folder.
    test::SshConfigHome home;
    const std::string file = home.write(c.files);
    ConnectionDb db(home.path("connections.db"));
    SshConfigImportDialog dialog(db);
    ASSERT_TRUE(test::openAndRead(dialog, file));

    std::vector<std::string> warnings;
    // The folder's path is known only at run time, so the table writes {dir}/l17.conf and the real
    // path is filled in here.
    for (const std::string& w : c.warnings) warnings.push_back(home.expand(w));
    EXPECT_EQ(dialog.warnings(), warnings);

    // One true per entry selects every host for the import, including those the row does not look
    // at.
    dialog.commit(std::vector<bool>(dialog.entries().size(), true), std::nullopt);
    std::vector<ConnectionProfile> named;
    for (ConnectionProfile& p : db.allProfiles()) {
        // Collecting all matches instead of stopping at the first lets a host saved twice show up
        // as a count of 2, which is what self_include_lists_hosts_once guards against.
        if (p.name == c.alias) named.push_back(std::move(p));
    }
    // Has to be an ASSERT: front() below needs at least one element.
    ASSERT_EQ(static_cast<int>(named.size()), c.count);
    if (c.count == 0) return;

    const ConnectionProfile& profile = named.front();
    EXPECT_EQ(profile.hostname, c.hostName);
    EXPECT_EQ(profile.username, c.user);
    EXPECT_EQ(profile.port, c.port);
    EXPECT_EQ(profile.jumpHostRaw, c.jumpHost);
    // The jump host is kept as text only, even when its alias was imported in the same commit, as
    // with bastion and gw22.
    EXPECT_FALSE(profile.jumpHostId.has_value());
    EXPECT_EQ(profile.keyPath, home.expand(c.keyPath));
    // The table has no field for the method: a row with a key path expects "key", any other
    // "agent".
    EXPECT_EQ(profile.authMethod, c.keyPath.empty() ? "agent" : "key");
    EXPECT_EQ(profile.notes, c.notes);
    // Host warnings are read from the dialog's entries, which must therefore outlive commit(). The
    // iterators come from separate entries() calls, so each call has to refer to the same
    // container.
    const auto entry = std::find_if(dialog.entries().begin(), dialog.entries().end(),
                                    [&](const SshConfigImportEntry& e) { return e.host.alias == c.alias; });
    ASSERT_NE(entry, dialog.entries().end());
    EXPECT_EQ(entry->host.warnings, c.hostWarnings);

    if (c.sshAgrees) {
        const auto ssh = sshEffectiveConfig(file, c.alias, home.path());
        // Stops here with a clear message if ssh could not run or refused the file; otherwise at()
        // would throw on the missing option.
        ASSERT_FALSE(ssh.empty()) << "ssh -G gave nothing";
        EXPECT_EQ(ssh.at("hostname"), c.hostName);
        EXPECT_EQ(ssh.at("port"), std::to_string(c.port));
        // When the file sets no user, ssh reports the local login name while the import leaves the
        // field empty, so the two are compared only for rows that give one.
        if (!c.user.empty()) EXPECT_EQ(ssh.at("user"), c.user);
    }
}

INSTANTIATE_TEST_SUITE_P(SshConfig, SshConfigSnippetTest, ::testing::ValuesIn(kSnippets),
                         [](const ::testing::TestParamInfo<Snippet>& info) { return std::string(info.param.name); });

} // namespace
} // namespace ovrin
