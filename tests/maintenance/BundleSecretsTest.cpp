#include "maintenance/DiagnosticsBundle.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::string_literals;

struct Secret {
    const char* where;
    const char* text;  // must appear in no bundle
};

// Everything here is written into the configuration folder below; none of it may leave in a bundle.
const Secret kSecrets[] = {
    {"log: password=", "hunter2Secret"},
    {"log: JSON password", "JsonPa55word!"},
    {"log: bearer token", "eyJhbGciOiJIUzI1NiJ9.c2VjcmV0LXBheWxvYWQ.tok3nSig"},
    {"log: basic credentials", "YWxpY2U6d29uZGVybGFuZA=="},
    {"log: whole PEM key", "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW"},
    {"log: whole PEM key, last line", "QyNTUxOQAAACDhT1pLq0xVnM3wYk2vR8sJfX9cA7bE4dZ6uT5oI1lKhw"},
    {"log: PEM key whose first lines fell out of the tail", "MIIEpAIBAAKCAQEA7yQ2bV9xW3kLmNpQrStUvWxYz01234567"},
    {"log: PEM key cut at the end", "MHcCAQEEIBmZq7XoPz9kVb8sR2wT4nY6uJ1cH3eL5fA0dG7iK9mNoAoGCCqGSM49"},
    {"log: URL user", "dbadmin7"},
    {"log: URL password", "S3cr%21t"},
    {"log: AWS secret key", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"},
    {"log: AWS key id", "AKIAIOSFODNN7EXAMPLE"},
    {"log: presigned URL signature", "fe5f80f77d5fa3beca038a248ff027d0445342fe2855ddc963176630326f1024"},
    {"log: presigned URL credential", "AKIAJQ7EXAMPLE2KEYID"},
    {"log: URL user, the line cut inside the password", "straddler"},
    {"log: URL password's first half, the line cut inside it", "Cut5e"},
    {"rotated log", "RotatedLogSecret"},
    {"settings: other keys", "SettingsS3Secret"},
    {"settings: proxy password", "ProxyPassw0rd"},
    {"connections.db", "SavedConnectionPassword"},
    {"credentials.db", "VaultSecretValue"},
    {"master.key", "MasterKeyBytes"},
    {"crash frame: password", "FramePassw0rd"},
    {"crash frame: home folder", "alicehome"},
    {"crash frame: token", "FrameTok3n"},
};

std::string fillerLines(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += "2026-12-16 10:00:00 [info] ordinary line " + std::to_string(i) + "\n";
    return out;
}

// The log's last 200 lines (what the bundle carries) start in the middle of an RSA key, hold every kind of secret
// in the forms the program and its libraries log them, and end in a key cut off by the end of the file.
std::string seededLog() {
    std::string head = fillerLines(10);
    head += "-----BEGIN RSA PRIVATE KEY-----\n";
    head += "MIIEogIBAAKCAQEAs4XnZkJq1vN2cR8wTyUe3LoPbQa6sHdFgKjM9tYuVx7zWc0\n";
    head += "Rk2dLm8nPq1sT4uV7wX0yZ3aB6cD9eF2gH5iJ8kL1mN4oP7qR0sT3uV6wX9y\n";

    std::string tail;
    tail += "MIIEpAIBAAKCAQEA7yQ2bV9xW3kLmNpQrStUvWxYz01234567\n";
    tail += "-----END RSA PRIVATE KEY-----\n";
    tail += "[info] Connecting with password=hunter2Secret\n";
    tail += "[debug] request body {\"user\": \"ops\", \"password\": \"JsonPa55word!\"}\n";
    tail += "[debug] > Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.c2VjcmV0LXBheWxvYWQ.tok3nSig\n";
    tail += "[debug] > Proxy-Authorization: Basic YWxpY2U6d29uZGVybGFuZA==\n";
    tail += "[info] key loaded:\n-----BEGIN OPENSSH PRIVATE KEY-----\n";
    tail += "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n";
    tail += "QyNTUxOQAAACDhT1pLq0xVnM3wYk2vR8sJfX9cA7bE4dZ6uT5oI1lKhw\n";
    tail += "-----END OPENSSH PRIVATE KEY-----\n";
    tail += "[info] Fetching https://dbadmin7:S3cr%21t@db.example.org:8443/status\n";
    tail += "[info] aws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY\n";
    tail += "[info] using key AKIAIOSFODNN7EXAMPLE for the bucket\n";
    // A line past the 4 KiB cut, which falls inside the URL's password: its "@" lies beyond.
    std::string reply = "[debug] reply";
    while (reply.size() < 4096 - 23) reply += " ok";
    reply.resize(4096 - 23, ' ');
    tail += reply + "https://straddler:Cut5ecret@db.example.org/status\n";
    tail += "[info] GET https://bucket.s3.amazonaws.com/report.pdf?X-Amz-Algorithm=AWS4-HMAC-SHA256"
            "&X-Amz-Credential=AKIAJQ7EXAMPLE2KEYID%2F20261216%2Fus-east-1%2Fs3%2Faws4_request"
            "&X-Amz-Date=20261216T100000Z&X-Amz-Expires=3600&X-Amz-SignedHeaders=host"
            "&X-Amz-Signature=fe5f80f77d5fa3beca038a248ff027d0445342fe2855ddc963176630326f1024\n";
    const std::string end = "[warn] key file truncated:\n-----BEGIN EC PRIVATE KEY-----\n"
                            "MHcCAQEEIBmZq7XoPz9kVb8sR2wT4nY6uJ1cH3eL5fA0dG7iK9mNoAoGCCqGSM49\n";
    const int tailLines = static_cast<int>(std::count(tail.begin(), tail.end(), '\n'));
    const int endLines = static_cast<int>(std::count(end.begin(), end.end(), '\n'));
    return head + tail + fillerLines(200 - tailLines - endLines) + end;
}

class BundleSecretsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path root = dir_.path();
        fs::create_directories(root / "logs");
        fs::create_directories(root / "crash");
        test::writeFile(root / "logs" / "ovrin.log", seededLog());
        test::writeFile(root / "logs" / "ovrin.1.log", "[info] password: RotatedLogSecret\n");
        test::writeFile(root / "settings.json", R"({
  "ui.theme": "dark",
  "terminal.font_size": 14,
  "general.crash_reporting": "ask",
  "s3.default_secret_key": "SettingsS3Secret",
  "network.proxy_password": "ProxyPassw0rd"
})");
        // The stores are never read; they hold their secrets in the clear here so a stray read would show.
        test::writeFile(root / "connections.db", "SQLite format 3\0 password SavedConnectionPassword"s);
        test::writeFile(root / "credentials.db", "SQLite format 3\0 VaultSecretValue"s);
        test::writeFile(root / "master.key", "MasterKeyBytes");
        crashFile_ = (root / "crash" / "crash-20261216100000.json").string();
        test::writeFile(crashFile_, "{\"signal\": 11, \"timestamp\": 1797415200}\n---\n"
                                    "0  0x55d0c0ffee10  connectWith(password=FramePassw0rd)\n"
                                    "1  0x55d0c0ffee20  /home/alicehome/.ssh/id_ed25519\n"
                                    "2  0x55d0c0ffee30  token: FrameTok3n\n"
                                    "3  0x55d0c0ffee40  main\n");
    }

    test::TempDir dir_;
    std::string crashFile_;
};

TEST_F(BundleSecretsTest, NoBundleCarriesASecret) {
    const json support = buildDiagnosticsBundle(dir_.path().string(), "");
    const json crash = buildDiagnosticsBundle(dir_.path().string(), crashFile_);
    const std::string supportText = serializeBundle(support);
    const std::string crashText = serializeBundle(crash);

    for (const auto& secret : kSecrets) {
        EXPECT_EQ(supportText.find(secret.text), std::string::npos) << secret.where << ": " << secret.text;
        EXPECT_EQ(crashText.find(secret.text), std::string::npos) << secret.where << ": " << secret.text;
    }

    // The bundles still say what they are for: the Part's members, sorted; the ordinary lines, the frames and the
    // listed settings are there.
    EXPECT_EQ(support.size(), 6u);
    std::vector<std::string> names;
    for (const auto& [key, value] : crash.items()) names.push_back(key);
    EXPECT_EQ(names, (std::vector<std::string>{"bundle_type", "crash", "generated_at", "log_tail", "schema_version",
                                               "settings", "system"}));
    EXPECT_EQ(support["bundle_type"], "support");
    EXPECT_EQ(crash["bundle_type"], "crash");
    EXPECT_NE(support["log_tail"].get<std::string>().find("ordinary line 7\n"), std::string::npos);
    EXPECT_EQ(crash["crash"]["signal_name"], "SIGSEGV");
    ASSERT_EQ(crash["crash"]["stack_trace"].size(), 4u);
    EXPECT_EQ(crash["crash"]["stack_trace"][3], "3  0x55d0c0ffee40  main");
    EXPECT_EQ(crash["settings"], json({{"ui.theme", "dark"}, {"terminal.font_size", 14},
                                       {"general.crash_reporting", "ask"}}));
}

// One shape of a secret in the log, and the log line as the bundle then carries it. The secrets the program holds
// are found by value, in the forms they were encoded in on the way to the log; the others by their shape.
struct LeakCase {
    const char* name;
    std::string log;                 // what the log holds (lines)
    std::string tail;                // the bundle's "log_tail": what the user sees under "View Report"
    std::vector<std::string> leaks;  // none of these may be in the bundle
};

void PrintTo(const LeakCase& c, std::ostream* os) { *os << c.name; }

// Held by the program: a saved password, one with JSON's special characters, and a passphrase with a tab.
const std::string kHeld = "Tr0ub4dor&3:Quokka!x/7";
const std::string kHeldJson = "Pa\"ss\\w0rd-Zebra9";
const std::string kHeldTab = "Tab\tSecr3t-Okapi";

class BundleLeakTest : public ::testing::TestWithParam<LeakCase> {};

TEST_P(BundleLeakTest, NoFormOfTheSecretReachesTheBundle) {
    const LeakCase& c = GetParam();
    test::TempDir dir("ovrin-bundle-leak");
    fs::create_directories(dir / "logs");
    test::writeFile(dir / "logs" / "ovrin.log", c.log);
    const json bundle = buildDiagnosticsBundle(dir.path().string(), "", HeldSecrets{{kHeld, kHeldJson, kHeldTab}, {}});
    EXPECT_EQ(bundle["log_tail"], c.tail);
    const std::string text = serializeBundle(bundle);
    for (const std::string& leak : c.leaks) EXPECT_EQ(text.find(leak), std::string::npos) << leak;
}

const std::string kKeyBody = "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKj";
const std::string kKeyBody2 = "tmH1mN8YcFaKj2Yb0d1UrV4XqP9sGzLeAo6wBi3+/Kq7ZxT5RpW8nM2vHs0JdFgLuIyEcB4";

INSTANTIATE_TEST_SUITE_P(Shapes, BundleLeakTest, ::testing::Values(
    // The held password in the forms a program, a library or a server writes it.
    LeakCase{"HeldPlain", "[info] ssh web Tr0ub4dor&3:Quokka!x/7 (retry)\n",
             "[info] ssh web [REDACTED-VALUE] (retry)\n", {"Tr0ub4dor", "Quokka"}},
    LeakCase{"HeldBase64", "[debug] stored VHIwdWI0ZG9yJjM6UXVva2thIXgvNw== ok\n",
             "[debug] stored [REDACTED-VALUE] ok\n", {"VHIwdWI0ZG9yJjM6UXVva2thIXgvNw"}},
    // Inside a longer encoded text, at each of the three offsets a Base64 group can start it at.
    LeakCase{"HeldBase64AfterFourBytes", "[debug] > Ym9iOlRyMHViNGRvciYzOlF1b2trYSF4Lzc=\n",
             "[debug] > Ym9iOl[REDACTED-VALUE]c=\n", {"lRyMHViNGRvciYzOlF1b2trYSF4"}},
    LeakCase{"HeldBase64AfterFiveBytes", "[debug] > cm9vdDpUcjB1YjRkb3ImMzpRdW9ra2EheC83\n",
             "[debug] > cm9vdDp[REDACTED-VALUE]\n", {"Ucjb1YjRkb3ImMzpRdW9ra2Ehe", "UcjB1YjRkb3ImMzpRdW9ra2Ehe"}},
    LeakCase{"HeldBase64UrlInATokenPayload",
             "[debug] claims eyJzdWIiOiAib3BzIiwgInB3IjogIlRyMHViNGRvciYzOlF1b2trYSF4LzcifQ\n",
             "[debug] claims eyJzdWIiOiAib3BzIiwgInB3IjogIl[REDACTED-VALUE]cifQ\n", {"lRyMHViNGRvciYzOlF1b2trYSF4"}},
    LeakCase{"HeldPercentEncoded", "[debug] PUT /u?p=Tr0ub4dor%263%3AQuokka%21x%2F7&lower=Tr0ub4dor%263%3aQuokka%21x%2f7\n",
             "[debug] PUT /u?p=[REDACTED-VALUE]&lower=[REDACTED-VALUE]\n", {"Tr0ub4dor", "Quokka"}},
    LeakCase{"HeldJsonEscaped", "[debug] body {\"login\": \"Pa\\\"ss\\\\w0rd-Zebra9\"}\n",
             "[debug] body {\"login\": \"[REDACTED-VALUE]\"}\n", {"w0rd-Zebra9"}},
    LeakCase{"HeldInTheLogsOwnEscapes", "[info] remote said: Tab\\tSecr3t-Okapi\n",
             "[info] remote said: [REDACTED-VALUE]\n", {"Secr3t-Okapi"}},
    // Split over two log lines, and each half alone: any run of eight of its characters is a piece of it.
    LeakCase{"HeldSplitOverTwoLines", "[info] out: login Tr0ub4dor&3\n[info] out: :Quokka!x/7 done\n",
             "[info] out: login [REDACTED-VALUE]\n[info] out: [REDACTED-VALUE] done\n", {"Tr0ub4dor", "Quokka!x"}},
    LeakCase{"HeldMiddleRun", "[info] echo ...4dor&3:Quok...\n", "[info] echo ...[REDACTED-VALUE]...\n",
             {"4dor&3:Quok"}},
    // Shapes of secrets the program does not hold.
    LeakCase{"BareJwt", "[debug] got eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NSJ9.SflKxwRJSMeKKF2QT4fwpM for ops\n",
             "[debug] got [REDACTED-TOKEN] for ops\n", {"eyJhbGciOiJIUzI1NiJ9", "SflKxwRJSMeKKF2QT4fwpM"}},
    LeakCase{"CurlUserOption", "[info] run curl -u admin:Curl-Pw!42 https://example.org/api\n",
             "[info] run curl -u [REDACTED-USER]:[REDACTED-SECRET] https://example.org/api\n", {"admin", "Curl-Pw"}},
    LeakCase{"MysqlQuotedPassword", "[info] run mysql -u root -p'My Sql-Pw42' shop\n",
             "[info] run mysql -u [REDACTED-USER] -p[REDACTED-SECRET] shop\n", {"My Sql", "Sql-Pw42", "root"}},
    LeakCase{"MysqlDoubleQuotedAndGlued", "[info] mysql -uroot -p\"Dq-Pw 7\" db; mysqldump -pGlued-Pw9 db\n",
             "[info] mysql -uroot -p[REDACTED-SECRET] db; mysqldump -p[REDACTED-SECRET] db\n", {"Dq-Pw", "Glued-Pw9"}},
    LeakCase{"SshpassVariable", "[info] env SSHPASS=Sshpass-Pw3 sshpass -e ssh host\n",
             "[info] env SSH[REDACTED-SECRET] sshpass -e ssh host\n", {"Sshpass-Pw3"}},
    LeakCase{"SshpassOption", "[info] sshpass -p 'Opt Pw-5' ssh deploy@10.0.0.9\n",
             "[info] sshpass -p [REDACTED-SECRET] ssh [REDACTED-USER]@[REDACTED-HOST]\n", {"Opt Pw-5", "Pw-5"}},
    LeakCase{"KeyBodyLinesWithoutTheirArmour",
             "[info] plugin out: " + kKeyBody + "\n[info] plugin out: " + kKeyBody2 + "\n",
             "[info] plugin out: [REDACTED-PRIVATE-KEY]\n[info] plugin out: [REDACTED-PRIVATE-KEY]\n",
             {kKeyBody.substr(0, 16), kKeyBody2.substr(0, 16)}},
    LeakCase{"UserAndPasswordWithoutAScheme", "[info] rsync -a out/ deploy:R$ync!Pw#2026@backup.example.org:/srv\n",
             "[info] rsync -a out/ [REDACTED-USER]:[REDACTED-SECRET]@[REDACTED-HOST]:/srv\n",
             {"deploy", "R$ync", "Pw#2026"}},
    LeakCase{"VariablesNamedForSecrets",
             "[debug] PGPASSWORD=\"pg pw 1\" MY_API_TOKEN=tok-123abc CLIENT_SECRET='cs 9' DB_PASS=dbpw7\n",
             "[debug] PG[REDACTED-SECRET] MY_API_[REDACTED-SECRET] CLIENT_[REDACTED-SECRET] DB_[REDACTED-SECRET]\n",
             {"pg pw", "tok-123abc", "cs 9", "dbpw7"}},
    LeakCase{"LongOptionsAndOpensslPass",
             "[info] vault --password 'Lo Pw 8' --token tk-9xyz; openssl rsa -passin pass:Ossl-Pw1\n",
             "[info] vault --password [REDACTED-SECRET] --token [REDACTED-SECRET]; openssl rsa -passin "
             "pass:[REDACTED-SECRET]\n",
             {"Lo Pw", "tk-9xyz", "Ossl-Pw1"}},
    // What is no secret stays readable.
    LeakCase{"OrdinaryCommandsStay",
             "[info] mkdir -p /srv/app; ssh -p 2222 host; 12 tests passed: ok; bypass mode on\n"
             "[info] sha256 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n",
             "[info] mkdir -p /srv/app; ssh -p 2222 host; 12 tests passed: ok; bypass mode on\n"
             "[info] sha256 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n",
             {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ovrin
