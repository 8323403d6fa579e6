#include "maintenance/Redaction.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace ovrin;

namespace {

struct RedactCase {
    const char* name;
    std::string input;
    std::string expected;
};

// The case's name, not its bytes, in test listings.
void PrintTo(const RedactCase& c, std::ostream* os) {
    *os << c.name;
}

class RedactTest : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactTest, ReplacesWhatIdentifiesOrOpens) {
    const RedactCase& c = GetParam();
    EXPECT_EQ(redactSensitive(c.input), c.expected) << c.name;
}

std::string nameOf(const ::testing::TestParamInfo<RedactCase>& info) {
    return info.param.name;
}

const std::string kPemBody1 = "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW";
const std::string kPemBody2 = "QyNTUxOQAAACBJ0vsnm4RVaq+c";

// Secrets and identities the way this program's own log lines and stack frames carry them.
INSTANTIATE_TEST_SUITE_P(Rules, RedactTest, ::testing::Values(
    RedactCase{"KeyPrefixStays", "db_password = hunter2 rest", "db_[REDACTED-SECRET] rest"},
    RedactCase{"KeyNamesAnyCase", "PassPhrase: x Token=y SECRET:z", "[REDACTED-SECRET] [REDACTED-SECRET] "
                                                                    "[REDACTED-SECRET]"},
    RedactCase{"HomePath", "/home/someuser/.ssh/id_ed25519", "/home/[REDACTED-USER]/.ssh/id_ed25519"},
    RedactCase{"MacHomePath", "open /Users/ann/x", "open /Users/[REDACTED-USER]/x"},
    RedactCase{"WindowsHomeAnyCase", R"(C:\users\someone\file)", R"(C:\Users\[REDACTED-USER]\file)"},
    RedactCase{"SshTargetKeepsPort", "Connecting to deploy@web01.example.com:2222",
               "Connecting to [REDACTED-USER]@[REDACTED-HOST]:2222"},
    RedactCase{"MailRunsOnly", "<x+john.doe@mail.example.org>!", "<x+[REDACTED-USER]@[REDACTED-HOST]>!"},
    RedactCase{"DottedQuadEvenAVersion", "from 10.1.2.3 version 1.2.3.4", "from [REDACTED-IP] version [REDACTED-IP]"},
    RedactCase{"SocketPathFromAnAddressesFirstSlash", "proxy http://host/api via /run/user/1000/agent.sock ok",
               "proxy http:[REDACTED-AGENT-SOCK] ok"},
    RedactCase{"OpenSshAgentSocket", "SSH_AUTH_SOCK=/tmp/ssh-XXXXabc123/agent.4242",
               "SSH_AUTH_SOCK=[REDACTED-AGENT-SOCK]"},
    RedactCase{"PasswordManagerAgentSocket",
               "agent ~/Library/Group Containers/2BUA8C4S2C.com.1password/t/agent.sock",
               "agent [REDACTED-AGENT-SOCK]"},
    RedactCase{"WindowsAgentPipe", R"(pipe \\.\pipe\openssh-ssh-agent end)", "pipe [REDACTED-AGENT-PIPE] end"},
    RedactCase{"KeyFingerprint", "key SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8 ok", "key [REDACTED-FP] ok"},
    RedactCase{"LowerHexDigestOnly", "d41d8cd98f00b204e9800998ecf8427e D41D8CD98F00B204E9800998ECF8427E",
               "[REDACTED-FP] D41D8CD98F00B204E9800998ECF8427E"},
    RedactCase{"S3KeyId", "key AKIAIOSFODNN7EXAMPLE used", "key [REDACTED-S3-KEY-ID] used"},
    RedactCase{"S3Secret", "aws_secret_access_key = wJalrXUtnFEMI/K7MDENG", "[REDACTED-S3-CREDENTIAL]"},
    RedactCase{"PresignedUrl",
               "GET /b/k?X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20261216&X-Amz-Signature=abc ok",
               "GET /b/k?[REDACTED-S3-CREDENTIAL] ok"},
    RedactCase{"SlackWebhookKeepsHost", "post https://hooks.slack.com/services/T000/B000/XXXX done",
               "post https://hooks.slack.com/[REDACTED-WEBHOOK] done"},
    RedactCase{"DiscordWebhookBothDomains",
               "https://discord.com/api/webhooks/123/abc HTTPS://canary.discordapp.com/api/webhooks/9/z",
               "https://discord.com/api/webhooks/[REDACTED-WEBHOOK] "
               "HTTPS://canary.discordapp.com/api/webhooks/[REDACTED-WEBHOOK]"},
    // Each of these went through the fifteen rules untouched, or half-touched.
    RedactCase{"BearerHeader", "Authorization: Bearer abc", "[REDACTED-SECRET]"},
    RedactCase{"BasicHeader", "> authorization: Basic dXNlcjpwYXNz\r", "> [REDACTED-SECRET]\r"},
    RedactCase{"ProxyHeaderTwoWordsOnly", "Proxy-Authorization: Negotiate YIIabc rest", "[REDACTED-SECRET] rest"},
    RedactCase{"UrlUserInfoWithEncodedPassword", "https://admin:S3cr%21t@host/x",
               "https://[REDACTED-USER]@[REDACTED-HOST]/x"},
    RedactCase{"UrlUserInfoWithRawAt", "sftp://root:p@ss@10.0.0.5:22/etc",
               "sftp://[REDACTED-USER]@[REDACTED-HOST]:22/etc"},
    RedactCase{"UrlUserInfoWithoutHost", "ftp://anonymous@ end", "ftp://[REDACTED-USER]@[REDACTED-HOST] end"},
    RedactCase{"JsonPassword", R"({"password": "hunter2"})", R"({"[REDACTED-SECRET]})"},
    RedactCase{"JsonPasswordWithSpaces", R"({"password": "two words", "port": 22})",
               R"({"[REDACTED-SECRET], "port": 22})"},
    RedactCase{"JsonS3Secret", R"({"aws_secret_access_key": "wJalr XUtn"})", R"({"[REDACTED-S3-CREDENTIAL]})"},
    RedactCase{"PemKeyWhole",
               "before\n-----BEGIN OPENSSH PRIVATE KEY-----\n" + kPemBody1 + "\n" + kPemBody2 +
                   "\n-----END OPENSSH PRIVATE KEY-----\nafter\n",
               "before\n[REDACTED-PRIVATE-KEY]\n[REDACTED-PRIVATE-KEY]\n[REDACTED-PRIVATE-KEY]\n"
               "[REDACTED-PRIVATE-KEY]\nafter\n"},
    RedactCase{"PemKeyCutRunsToTheEnd", "-----BEGIN RSA PRIVATE KEY-----\n" + kPemBody1 + "\nshort",
               "[REDACTED-PRIVATE-KEY]\n[REDACTED-PRIVATE-KEY]\n[REDACTED-PRIVATE-KEY]"},
    RedactCase{"PemKeyCrlf", "-----BEGIN PRIVATE KEY-----\r\nabc\r\n-----END PRIVATE KEY-----\r\nok\r\n",
               "[REDACTED-PRIVATE-KEY]\r\n[REDACTED-PRIVATE-KEY]\r\n[REDACTED-PRIVATE-KEY]\r\nok\r\n"},
    RedactCase{"KeyBodyWithoutArmour", "  " + kPemBody1 + "==\nnext", "[REDACTED-PRIVATE-KEY]\nnext"},
    RedactCase{"EscapedKeyOnOneLine",
               R"(key="-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----")" "\nafter",
               "[REDACTED-PRIVATE-KEY]\nafter"},
    RedactCase{"ValueOnTheNextLine", "password:\n  hunter2 more\nAuthorization:\r\nBearer\nnext",
               "password:\n  [REDACTED-SECRET] more\nAuthorization:\r\n[REDACTED-SECRET]\nnext"},
    // A dangling key before a line that names a key of its own: both go (the header's token leaked when the
    // value was taken before the rules saw the header).
    RedactCase{"NextLineNamesItsOwnKey", "token:\nAuthorization: Bearer abc123\nnext",
               "token:\n[REDACTED-SECRET]\nnext"},
    // A key block after a dangling key is the value; the line after the block is ordinary again.
    RedactCase{"KeyBlockTakesTheValue", "secret:\n-----BEGIN PRIVATE KEY-----\nabc\n-----END PRIVATE KEY-----\nplain words",
               "secret:\n[REDACTED-PRIVATE-KEY]\n[REDACTED-PRIVATE-KEY]\n[REDACTED-PRIVATE-KEY]\nplain words"},
    // Key names, headers and tokens that passed every rule before.
    RedactCase{"SecretKeySpaced", "secret_key = wJalrXUtnFEMI/K7MDENG", "[REDACTED-SECRET]"},
    RedactCase{"AwsSecretKeyPrefixStays", "aws_secret_key=wJalrXUtnFEMI", "aws_[REDACTED-SECRET]"},
    RedactCase{"SecretKeyCamelAndTitle", "secretKey=abc123 SecretKey: def456",
               "[REDACTED-SECRET] [REDACTED-SECRET]"},
    RedactCase{"ApiKeyForms", "api_key: k1 apikey=k2 X-Api-Key: k3", "[REDACTED-SECRET] [REDACTED-SECRET] "
                                                                      "X-[REDACTED-SECRET]"},
    RedactCase{"PasswdAndPwd", "passwd=hunter2 pwd: hunter3", "[REDACTED-SECRET] [REDACTED-SECRET]"},
    RedactCase{"CookieHeaderToTheLineEnd", "> Cookie: session=abc; id=42\nnext", "> Cookie: [REDACTED-SECRET]\nnext"},
    RedactCase{"SetCookie", "< set-cookie: sid=abc; Path=/; HttpOnly", "< set-cookie: [REDACTED-SECRET]"},
    RedactCase{"PasswordGluedToItsOption", "mysql -uroot -pS3cretPass db", "mysql -uroot -p[REDACTED-SECRET] db"},
    RedactCase{"QuotedGluedPassword", "run 'mysqldump' '-pS3cret'", "run 'mysqldump' '-p[REDACTED-SECRET]'"},
    RedactCase{"GithubTokens", "push ghp_0123456789abcdefghijABCDEFGHIJ012345 and github_pat_11ABCDEFG0123456789_xyz",
               "push [REDACTED-TOKEN] and [REDACTED-TOKEN]"},
    RedactCase{"SlackTokens", "bot xoxb-1234567890-0987654321-AbCdEfGhIjKl done", "bot [REDACTED-TOKEN] done"},
    RedactCase{"SignatureQueryValue", "GET /c/b?sv=2020-08-04&sig=abc%2Bdef%3D&se=2026",
               "GET /c/b?sv=2020-08-04&sig=[REDACTED-SECRET]&se=2026"},
    RedactCase{"BearerTokenOnTheNextLine", "> Authorization: Bearer\neyJhbGciOiJIUzI1NiJ9.e30.sig\nnext",
               "> [REDACTED-SECRET]\n[REDACTED-SECRET]\nnext"},
    RedactCase{"SchemeAndTokenOnTheNextLine", "Authorization:\n  Bearer eyJhbGci.e30 tail",
               "Authorization:\n  [REDACTED-SECRET] tail"},
    RedactCase{"DanglingNewKeyNames", "X-Api-Key:\nk3y-value rest\nCookie:\nsid=1", "X-Api-Key:\n[REDACTED-SECRET] rest"
                                                                                    "\nCookie:\n[REDACTED-SECRET]"},
    // Ordinary words that share letters with the key names, and options that hold no password.
    RedactCase{"OrdinaryWordsStay",
               "the secretary asked about api keys, cookies and passwords; design=flat; pwdx ran; "
               "ssh -p 2222 -p2222 host; ghp_short xoxb- tokens: 5",
               "the secretary asked about api keys, cookies and passwords; design=flat; pwdx ran; "
               "ssh -p 2222 -p2222 host; ghp_short xoxb- tokens: 5"},
    RedactCase{"AuthorizationWithItsTokenTakesNoNextLine", "Authorization: Bearer abc\nplain words",
               "[REDACTED-SECRET]\nplain words"},
    // What must stay: line structure, ordinary words, the tags themselves.
    RedactCase{"LineFeedsAndEmptyLinesKept", "a\r\n\nb\n", "a\r\n\nb\n"},
    RedactCase{"ShortBase64AndRulersStay", "aGVsbG8=\n========================================",
               "aGVsbG8=\n========================================"},
    RedactCase{"TagsAreStable", "[REDACTED-USER]@[REDACTED-HOST] [REDACTED-SECRET] [REDACTED-FP]",
               "[REDACTED-USER]@[REDACTED-HOST] [REDACTED-SECRET] [REDACTED-FP]"},
    RedactCase{"NulBytesDoNotEndTheLine", std::string("wait 8\0deploy@web01 password=x", 30),
               std::string("wait 8\0[REDACTED-USER]@[REDACTED-HOST] [REDACTED-SECRET]", 56)},
    RedactCase{"Empty", "", ""}),
    nameOf);

TEST(RedactLongLines, CutsAtFourKibOnACharacterBoundary) {
    // The secret sits past the cut: it must not come back, and the next line is whole.
    std::string wide = "a";
    for (int i = 0; i < 3000; ++i) wide += "\xc3\xa9";  // "é"
    const std::string out = redactSensitive(wide + " password=hunter2\nnext user@host");
    const size_t feed = out.find('\n');
    ASSERT_NE(feed, std::string::npos);
    const std::string first = out.substr(0, feed);
    EXPECT_EQ(first, wide.substr(0, kRedactionLineLimit - 1) + " [TRUNCATED]");  // the last byte would split an "é"
    EXPECT_EQ(out.substr(feed + 1), "next [REDACTED-USER]@[REDACTED-HOST]");
    EXPECT_EQ(out.find("hunter2"), std::string::npos);
}

// A secret that the cut splits loses the part past the cut, which is what the rules would have recognised it by
// (the "@" of user-info, the closing quote): the part before the cut must go too.
TEST(RedactLongLines, ASecretSplitByTheCutLeavesNothingOfItself) {
    struct Split {
        std::string secret;
        size_t beforeCut;    // bytes of it before the cut
        std::string leaked;  // what a plain cut let through
    };
    const Split splits[] = {{"https://admin:S3cr%21t@db.example.org/x", 18, "admin:S3cr"},
                            {"'https://root:hunter2@10.0.0.5/'", 17, "root:hun"},
                            {"<deploy@web01.example.com>", 7, "deploy"}};
    for (const Split& split : splits) {
        std::string line = "reply";
        while (line.size() + 5 < kRedactionLineLimit - split.beforeCut) line += " word";
        line.resize(kRedactionLineLimit - split.beforeCut, ' ');
        line += split.secret + " tail";
        const std::string out = redactSensitive(line + "\nnext");
        EXPECT_EQ(out.find(split.leaked), std::string::npos) << split.secret;
        EXPECT_NE(out.find(" [TRUNCATED]\nnext"), std::string::npos) << split.secret;
        EXPECT_EQ(out.rfind("reply word word", 0), 0u) << "the words before it stay";
    }
}

// Inputs that took seconds or overflowed the stack with a backtracking engine.
TEST(RedactLongLines, HostileLinesEndInBoundedTime) {
    std::string slashes;
    while (slashes.size() < 200 * 1024) slashes += "/a";
    const std::string around = std::string(100 * 1024, 'a') + "@" + std::string(100 * 1024, 'b');
    std::string quoted = "password: \"";
    while (quoted.size() < 200 * 1024) quoted += "\\\"x";
    std::string scheme;
    while (scheme.size() < 200 * 1024) scheme += "a://";
    std::string manyLines;
    for (int i = 0; i < 200; ++i) manyLines += slashes.substr(0, 40 * 1024) + "\n";
    const std::vector<std::pair<const char*, std::string>> inputs = {
        {"slashes", slashes}, {"word around @", around}, {"escaped quotes", quoted}, {"schemes", scheme},
        {"200 lines of 40 KB", manyLines}};
    for (const auto& [name, input] : inputs) {
        const auto start = std::chrono::steady_clock::now();
        const std::string out = redactSensitive(input);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_LT(elapsed, std::chrono::seconds(1)) << name;
        EXPECT_LE(out.size(), input.size() / 2 + kRedactionLineLimit) << name << ": each line is cut";
    }
}

TEST(RedactThreads, SameResultOnEveryThread) {
    const std::string text = "deploy@web01 password=x /home/ann/y 10.0.0.1\n";
    const std::string expected = redactSensitive(text);
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (std::string& result : results)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) result = redactSensitive(text);
        });
    for (std::thread& t : threads) t.join();
    for (const std::string& result : results) EXPECT_EQ(result, expected);
}

} // namespace
