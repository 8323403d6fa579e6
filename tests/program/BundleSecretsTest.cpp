// A support bundle and a crash bundle built the way the program builds them, with the secrets gathered from real
// stores (a connections database, the encrypted credential store, the webhooks' secrets and a plug-in database),
// and every secret also written into the log, the settings and the crash file in forms no pattern knows.
#include "program/BundleSecrets.h"

#include "connections/ConnectionDb.h"
#include "connections/ConnectionSecrets.h"
#include "connections/EncryptedStore.h"
#include "maintenance/DiagnosticsBundle.h"
#include "plugins/runtime/PluginDataStore.h"
#include "swarm/engine/SwarmStore.h"
#include "swarm/engine/WebhookSecrets.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

// Held in the stores: found only by value.
const std::string kSshPassword = "SshPassw0rd-7f3e9a1c";
const std::string kPassphrase = "KeyPassphrase-55c1d0e";
const std::string kS3Secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYzzKEY";
const std::string kWebhookUrl = "https://alerts.example.net/hook/T0B0WebhookTok3n";
const std::string kWebhookHeader = "HeaderSecretValue-9911aa";
const std::string kKvValue = "KvStoredSecret-4242\"quoted";

// Written only into the log: found by the patterns.
const std::vector<std::string> kPatternSecrets = {
    "SecretKeyValue01zz", "AwsSecretKey0002zz", "CamelSecretKey03zz", "TitleSecretKey04zz", "ApiKeyColon05zzzz",
    "ApiKeyEquals06zzzz", "PasswdValue07zzzzz", "PwdValue08zzzzzzzz", "CookieValue09zzzzz", "XApiKeyValue10zzzz",
    "MysqlPassword11zzz", "ghp_0123456789abcdefghijABCDEFGHIJ012345", "xoxb-1234567890-0987654321-AbCdEfGhIjKl",
    "SignatureValue12zzz", "NextLineBearer13zzz", "RawHeaderSecret14zz"};

class BundleSecretStoresTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "logs");
        fs::create_directories(dir_ / "crash");
        seedStores();
        test::writeFile(dir_ / "logs" / "ovrin.log", seededLog());
        // Settings are copied as they are: a secret pasted into a listed setting must go too.
        test::writeFile(dir_ / "settings.json", R"({"ui.theme": ")" + kSshPassword + R"(", "terminal.font_size": 14})");
        // A header the parser gives up on, quoting what it read last.
        test::writeFile(dir_ / "crash" / "crash-1.json",
                        "{\"signal\": 11, \"note\": \"RawHeaderSecret14zz\n---\n0  0x1  connect(" + kPassphrase +
                            ")\n");
    }

    void seedStores() {
        ConnectionProfile password;
        password.name = "web";
        password.hostname = "web.example.org";
        password.authMethod = "password";
        const int passwordId = db_.createProfile(password);
        ASSERT_TRUE(saveConnectionPassword(db_, &store_, passwordId, kSshPassword));
        ConnectionProfile key;
        key.name = "db";
        key.hostname = "db.example.org";
        key.authMethod = "key_passphrase";
        const int keyId = db_.createProfile(key);
        ASSERT_TRUE(saveConnectionPassword(db_, &store_, keyId, kPassphrase));
        S3ConnectionDef s3;
        s3.name = "backups";
        s3.accessKeyId = "AKIAIOSFODNN7EXAMPLE";
        const int s3Id = db_.createS3Connection(s3);
        ASSERT_GT(s3Id, 0);
        ASSERT_TRUE(saveS3Secret(db_, &store_, s3Id, kS3Secret));
        webhook_.id = "ops";
        webhook_.name = "Ops";
        webhook_.headers = {{"X-Auth", kWebhookHeader}};
        ASSERT_TRUE(swarm::storeWebhookUrl(store_, webhook_, kWebhookUrl));
        ASSERT_TRUE(swarm::storeWebhookHeaderValues(store_, webhook_));
        webhook_.headers = {{"X-Auth", ""}};  // as swarm.db keeps the record
        PluginDataStore plugins((dir_ / "plugins.db").string());
        ASSERT_TRUE(plugins.kvSet(1, "disk-usage", "token", nlohmann::json(kKvValue).dump()));
    }

    std::string seededLog() const {
        std::string log;
        for (int i = 0; i < 20; ++i) log += "[info] ordinary line " + std::to_string(i) + "\n";
        // The stored secrets where no pattern looks: a plug-in's print, a command line, an encoded URL, a cut line.
        log += "[info] Plugin disk-usage: print KvStoredSecret-4242\"quoted\n";
        log += "[debug] ssh web " + kSshPassword + " (retry)\n";
        log += "[debug] PUT https://s3.example.org/b?k=wJalrXUtnFEMI%2FK7MDENG%2FbPxRfiCYzzKEY ok\n";
        log += "[debug] webhook header X-Auth " + kWebhookHeader + "\n";
        log += "[warn] webhook post to " + kWebhookUrl + " failed\n";
        log += "[debug] passphrase check " + kPassphrase.substr(0, 14) + "...\n";
        // The forms the patterns must know.
        log += "[debug] secret_key = SecretKeyValue01zz\n";
        log += "[debug] env aws_secret_key=AwsSecretKey0002zz\n";
        log += "[debug] {secretKey=CamelSecretKey03zz}\n";
        log += "[debug] SecretKey: TitleSecretKey04zz\n";
        log += "[debug] api_key: ApiKeyColon05zzzz\n";
        log += "[debug] url?apikey=ApiKeyEquals06zzzz\n";
        log += "[debug] passwd=PasswdValue07zzzzz\n";
        log += "[debug] pwd: PwdValue08zzzzzzzz\n";
        log += "[debug] > Cookie: a=1; sid=CookieValue09zzzzz\n";
        log += "[debug] > X-Api-Key: XApiKeyValue10zzzz\n";
        log += "[info] run mysqldump -uroot -pMysqlPassword11zzz shop\n";
        log += "[info] token ghp_0123456789abcdefghijABCDEFGHIJ012345 set\n";
        log += "[info] bot xoxb-1234567890-0987654321-AbCdEfGhIjKl ready\n";
        log += "[info] GET /c/blob?sv=2020-08-04&sig=SignatureValue12zzz&se=1\n";
        log += "[debug] > Authorization: Bearer\nNextLineBearer13zzz\n";
        log += "[info] last line\n";
        return log;
    }

    BundleSecretStores stores() {
        return {&db_, &store_, [this] { return std::vector<swarm::WebhookConfig>{webhook_}; }, "",
                (dir_ / "plugins.db").string()};
    }

    test::TempDir dir_;
    ConnectionDb db_{(dir_ / "connections.db").string()};
    EncryptedStore store_{dir_.path().string()};
    swarm::WebhookConfig webhook_;
};

bool holds(const std::vector<std::string>& values, const std::string& value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

TEST_F(BundleSecretStoresTest, GathersOneValueOfEachStore) {
    // The saved credentials are found by their pieces too; a plug-in's stored values only whole.
    const HeldSecrets held = gatherBundleSecrets(stores());
    for (const std::string& secret : {kSshPassword, kPassphrase, kS3Secret, kWebhookUrl, kWebhookHeader})
        EXPECT_TRUE(holds(held.credentials, secret)) << secret;
    EXPECT_TRUE(holds(held.values, kKvValue));
    EXPECT_FALSE(holds(held.credentials, kKvValue));
    // Without a plug-in database or a webhook list nothing fails: those stores are skipped, and no file is made.
    BundleSecretStores partial{&db_, &store_, {}, (dir_ / "swarm.db").string(),
                               (dir_ / "missing" / "plugins.db").string()};
    const HeldSecrets some = gatherBundleSecrets(partial);
    EXPECT_EQ(some.credentials.size(), 3u);
    EXPECT_TRUE(some.values.empty());
    EXPECT_FALSE(fs::exists(dir_ / "swarm.db"));
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// A crash report made at start-up, before the swarm engine exists, reads the webhooks from swarm.db.
TEST_F(BundleSecretStoresTest, WebhooksComeFromTheirDatabaseBeforeTheEngineIsMade) {
    {
        swarm::SwarmStore swarmDb((dir_ / "swarm.db").string());
        ASSERT_TRUE(swarmDb.replaceWebhooks({webhook_}));
    }
    const HeldSecrets held = gatherBundleSecrets({&db_, &store_, {}, (dir_ / "swarm.db").string(), ""});
    for (const std::string& secret : {kWebhookUrl, kWebhookHeader}) EXPECT_TRUE(holds(held.credentials, secret)) << secret;
}

TEST_F(BundleSecretStoresTest, NoBundleCarriesASecretWholeOrItsFirstTwelveCharacters) {
    // The patterns alone let the held secrets through where they were written without a key name.
    const std::string unscrubbed = serializeBundle(buildDiagnosticsBundle(dir_.path().string(), ""));
    ASSERT_NE(unscrubbed.find(kSshPassword), std::string::npos);
    ASSERT_NE(unscrubbed.find("KvStoredSecr"), std::string::npos);

    const HeldSecrets values = gatherBundleSecrets(stores());
    const std::string support = serializeBundle(buildDiagnosticsBundle(dir_.path().string(), "", values));
    const std::string crash = serializeBundle(
        buildDiagnosticsBundle(dir_.path().string(), (dir_ / "crash" / "crash-1.json").string(), values));

    std::vector<std::string> secrets = kPatternSecrets;
    for (const std::string& held : {kSshPassword, kPassphrase, kS3Secret, kWebhookUrl, kWebhookHeader, kKvValue})
        secrets.push_back(held);
    for (const std::string& text : {support, crash}) {
        for (const std::string& secret : secrets) {
            EXPECT_EQ(text.find(secret), std::string::npos) << secret;
            EXPECT_EQ(text.find(secret.substr(0, 12)), std::string::npos) << secret.substr(0, 12);
        }
        // The rest of the log is still there to read.
        EXPECT_NE(text.find("ordinary line 19"), std::string::npos);
        EXPECT_NE(text.find("last line"), std::string::npos);
    }
    EXPECT_NE(crash.find("parse_error"), std::string::npos);
}

} // namespace
} // namespace ovrin
