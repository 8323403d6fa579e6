#include "maintenance/DiagnosticsBundle.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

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

} // namespace
} // namespace ovrin
