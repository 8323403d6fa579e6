#include "import/PellixImport.h"

#include "connections/ConnectionDb.h"
#include "connections/ConnectionSecrets.h"
#include "connections/IForeignKeyringReader.h"
#include "connections/InMemoryCredentialStore.h"
#include "import/ui/PellixImportDialog.h"
#include "tests/connections/ConnectionDbTest.h"
#include "tests/connections/SqliteFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace ovrin {
namespace {

// ---- reading the file -------------------------------------------------------------------------------------

struct ParseCase {
    const char* name;
    std::string json;
    // "name|endpoint|region" per connection.
    std::vector<std::string> connections;
    std::vector<std::string> warnings;
};

std::vector<std::string> summarise(const PellixReadResult& r) {
    std::vector<std::string> out;
    for (const auto& c : r.connections) out.push_back(c.name + "|" + c.endpointUrl + "|" + c.region);
    return out;
}

class PellixParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(PellixParseTest, ReadsUsableConnectionsAndExplainsTheRest) {
    const ParseCase& c = GetParam();
    PellixReadResult result;
    parsePellixConnections(c.json, result);
    EXPECT_EQ(summarise(result), c.connections) << c.name;
    EXPECT_EQ(result.warnings, c.warnings) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Files, PellixParseTest,
    ::testing::Values(
        ParseCase{"values trimmed, blank region defaults",
                  R"({"version": 3, "connections": [
                       {"name": " Backups ", "endpoint_url": "https://s3.us-west-2.amazonaws.com\n", "region": " eu "},
                       {"name": "Media", "endpoint_url": "https://nyc3.digitaloceanspaces.com", "region": "  "},
                       {"name": "Lab", "endpoint_url": "http://localhost:9000", "extra": true}]})",
                  {"Backups|https://s3.us-west-2.amazonaws.com|eu", "Media|https://nyc3.digitaloceanspaces.com|us-east-1",
                   "Lab|http://localhost:9000|us-east-1"},
                  {}},
        ParseCase{"second name skipped, first kept",
                  R"({"connections": [{"name": "A", "endpoint_url": "https://one"},
                                      {"name": "A", "endpoint_url": "https://two"},
                                      {"name": "a", "endpoint_url": "https://three"}]})",
                  {"A|https://one|us-east-1", "a|https://three|us-east-1"},
                  {"Skipped a second connection named \"A\"."}},
        ParseCase{"nameless counted, endpoint of another type",
                  R"({"connections": [{"endpoint_url": "https://x"}, {"name": "   ", "endpoint_url": "https://y"},
                                      {"name": 5, "endpoint_url": "https://z"}, "not an object",
                                      {"name": "N", "endpoint_url": 42}]})",
                  {},
                  {"Skipped \"N\": it has no endpoint.", "Skipped 4 connections with no name."}},
        ParseCase{"one nameless", R"({"connections": [{"endpoint_url": "https://x"}]})", {},
                  {"Skipped one connection with no name."}},
        ParseCase{"credentials in the endpoint are dropped",
                  R"({"connections": [{"name": "Leaky", "endpoint_url": "https://AKIA:s3cr3t@minio.lan:9000/"},
                                      {"name": "Plain", "endpoint_url": "minio.lan/@bucket"}]})",
                  {"Leaky|https://minio.lan:9000/|us-east-1", "Plain|minio.lan/@bucket|us-east-1"},
                  {}},
        ParseCase{"an endpoint of credentials only has none",
                  R"({"connections": [{"name": "P", "endpoint_url": "u@"}, {"name": "Q", "endpoint_url": "https://k:s@"}]})",
                  {"Q|https://|us-east-1"},
                  {"Skipped \"P\": it has no endpoint."}},
        ParseCase{"no connections member", R"({"other": []})", {}, {}},
        ParseCase{"connections not an array", R"({"connections": {}})", {},
                  {"pellix's connection file is not in the expected format."}},
        ParseCase{"top level not an object", R"([1, 2])", {},
                  {"pellix's connection file could not be read: it is not valid JSON."}},
        ParseCase{"comments are not JSON", "{/* x */ \"connections\": []}", {},
                  {"pellix's connection file could not be read: it is not valid JSON."}},
        ParseCase{"truncated", R"({"connections": [{"name": "A")", {},
                  {"pellix's connection file could not be read: it is not valid JSON."}}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(PellixRead, FindsTheFileUnderHomeAndReadsOnlyRegularFiles) {
    test::TempDir dir;
    {
        test::ScopedEnv home("HOME", dir.path().string());
        EXPECT_EQ(pellixConnectionsPath(), dir.path().string() + "/.config/pellix/connections.json");
    }
    {
        test::ScopedEnv home("HOME", "");
        EXPECT_EQ(pellixConnectionsPath(), "");
    }
    EXPECT_FALSE(readPellixConnections("").found);
    EXPECT_FALSE(readPellixConnections((dir / "missing.json").string()).found);

    const std::string file = (dir / "connections.json").string();
    std::ofstream(file) << "\xEF\xBB\xBF{\"connections\": [{\"name\": \"B\xC3\xBCro\", \"endpoint_url\": \"https://h\"}]}";
    PellixReadResult ok = readPellixConnections(file);
    EXPECT_TRUE(ok.found);
    ASSERT_EQ(ok.connections.size(), 1u);
    EXPECT_EQ(ok.connections[0].name, "B\xC3\xBCro");

    // Neither a FIFO nor a device can hang or flood the reader.
    const std::string fifo = (dir / "fifo.json").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/zero")}) {
        PellixReadResult r = readPellixConnections(path);
        EXPECT_TRUE(r.found) << path;
        ASSERT_EQ(r.warnings.size(), 1u) << path;
        EXPECT_NE(r.warnings[0].find("not a regular file"), std::string::npos) << r.warnings[0];
    }
    std::ofstream(file, std::ios::trunc) << std::string(kPellixMaxFileBytes + 1, ' ');
    PellixReadResult big = readPellixConnections(file);
    ASSERT_EQ(big.warnings.size(), 1u);
    EXPECT_NE(big.warnings[0].find("larger than 4 MiB"), std::string::npos) << big.warnings[0];

    if (::geteuid() != 0) {
        std::ofstream(file, std::ios::trunc) << "{}";
        ::chmod(file.c_str(), 0);
        EXPECT_EQ(readPellixConnections(file).warnings,
                  std::vector<std::string>{"pellix's connection file is there but could not be read. Check its permissions."});
    }
}

// ---- regions and endpoints ----------------------------------------------------------------------------------

struct RegionCase {
    const char* endpoint;
    const char* region;
    const char* expected;
};

class PellixRegionTest : public ::testing::TestWithParam<RegionCase> {};

TEST_P(PellixRegionTest, PresetsAndProviderHostsChooseTheRegion) {
    const RegionCase& c = GetParam();
    EXPECT_EQ(regionForEndpoint(c.endpoint, c.region), c.expected) << c.endpoint << " / " << c.region;
}

INSTANTIATE_TEST_SUITE_P(
    Regions, PellixRegionTest,
    ::testing::Values(
        RegionCase{"https://s3.us-west-2.amazonaws.com", "eu-west-9", "eu-west-9"},
        RegionCase{"https://S3.US-WEST-2.AMAZONAWS.COM:443/", "us-east-1", "us-west-2"},
        RegionCase{"https://ap-south-1.linodeobjects.com", "", "ap-south-1"},
        RegionCase{"https://sfo3.digitaloceanspaces.com", "us-east-1", "sfo3"},
        RegionCase{"https://s3.us-west-004.backblazeb2.com", "", "us-west-004"},
        RegionCase{"http://localhost:9000", "", "us-east-1"},
        RegionCase{"https://0123abcd.r2.cloudflarestorage.com", "", "auto"},
        RegionCase{"https://bucket.us-ord-1.linodeobjects.com", "", "us-ord-1"},
        RegionCase{"https://ams3.digitaloceanspaces.com", "", "ams3"},
        RegionCase{"https://s3.eu-central-1.amazonaws.com", "", "eu-central-1"},
        RegionCase{"https://media.s3.ap-southeast-2.amazonaws.com", "", "ap-southeast-2"},
        RegionCase{"https://s3.amazonaws.com", "", "us-east-1"},
        RegionCase{"https://s3-eu-west-1.amazonaws.com", "", "us-east-1"},
        RegionCase{"https://s3.eu-central-003.backblazeb2.com", "", "eu-central-003"},
        RegionCase{"https://storage.example.com", "", "us-east-1"},
        RegionCase{"not a url", "", "us-east-1"}));

TEST(PellixEndpoint, TrailingSlashesEqualityAndDuplicates) {
    auto def = [](const std::string& endpoint) { return toS3ConnectionDef({"n", endpoint, "us-east-1"}, {}).endpointUrl; };
    EXPECT_EQ(def("https://h.example.com//"), "https://h.example.com");
    EXPECT_EQ(def("https://"), "https://");
    EXPECT_EQ(def("/"), "/");

    EXPECT_EQ(withoutUserInfo("https://u:p@h/x@y"), "https://h/x@y");
    EXPECT_EQ(withoutUserInfo("u@h:9000"), "h:9000");
    EXPECT_EQ(withoutUserInfo("u:p@h/x://y"), "h/x://y");
    // A cut that brings a scheme to the front, with a second user name behind it.
    EXPECT_EQ(withoutUserInfo("KIA:s3cr3t@minio.lahttps://AKIA:s3cr3t@minio.la*n:9000/"), "minio.lahttps://minio.la*n:9000/");
    EXPECT_EQ(withoutUserInfo("https://h/path"), "https://h/path");

    EXPECT_TRUE(sameEndpoint(" HTTPS://H.example.com// ", "https://h.example.com"));
    EXPECT_FALSE(sameEndpoint("https://h.example.com/a", "https://h.example.com"));

    std::vector<S3ConnectionDef> existing(2);
    existing[0].name = "other";
    existing[0].endpointUrl = "https://h.example.com";
    existing[1].name = "Media";
    existing[1].endpointUrl = "https://H.example.com/";
    EXPECT_EQ(findExistingS3Connection({"Media", "https://h.example.com", ""}, existing), &existing[1]);
    EXPECT_EQ(findExistingS3Connection({"media", "https://h.example.com", ""}, existing), nullptr);
}

// ---- the dialog and its commit ----------------------------------------------------------------------------

// Answers from a fixed table, as another program's saved secrets would.
class TableKeyring final : public IForeignKeyringReader {
public:
    std::map<std::string, std::string> entries;
    std::vector<std::string> asked;
    std::optional<std::string> read(const std::string& service, const std::string& account) override {
        asked.push_back(service + " " + account);
        auto it = entries.find(account);
        if (it == entries.end()) return std::nullopt;
        return it->second;
    }
};

class PellixDialogTest : public test::ConnectionDbTest {
protected:
    void writeConnections(const std::string& json) { std::ofstream(file()) << json; }
    std::string file() const { return (dir_ / "connections.json").string(); }
    std::vector<std::string> cells(std::size_t i) { return importer.dialog.rows.at(i).cells; }

    InMemoryCredentialStore secrets;
    PellixImportDialog importer{db(), &secrets};
    std::vector<PellixImportDialog::Outcome> outcomes;
};

TEST_F(PellixDialogTest, RowsMarkDuplicatesWarningsAndCredentialsInEndpoints) {
    S3ConnectionDef saved;
    saved.name = "Media";
    saved.endpointUrl = "https://NYC3.digitaloceanspaces.com/";
    db().createS3Connection(saved);
    writeConnections(R"({"connections": [
        {"name": "Media", "endpoint_url": "https://nyc3.digitaloceanspaces.com"},
        {"name": "Backups", "endpoint_url": "https://s3.us-west-2.amazonaws.com/"},
        {"name": "NoScheme", "endpoint_url": "minio.lan:9000"},
        {"name": "Lab", "endpoint_url": "http://localhost:9000"},
        {"name": "Leaky", "endpoint_url": "https://AKIAXX:topsecret@s3.us-west-2.amazonaws.com"}]})");
    importer.open(file());
    const ImportDialog& d = importer.dialog;
    EXPECT_TRUE(d.open);
    EXPECT_EQ(d.heading, "Import pellix Connections");
    EXPECT_EQ(d.columns, (std::vector<std::string>{"Name", "Endpoint", "Region"}));
    ASSERT_EQ(d.rows.size(), 5u);

    EXPECT_TRUE(d.rows[0].duplicate);
    EXPECT_FALSE(d.rows[0].selected);
    EXPECT_EQ(d.rows[0].status, "Duplicate");
    EXPECT_EQ(d.rows[0].detail, "Matches existing: Media");

    EXPECT_EQ(cells(1), (std::vector<std::string>{"Backups", "s3.us-west-2.amazonaws.com", "us-west-2"}));
    EXPECT_EQ(d.rows[1].status, "Ready");  // the access key is only read at commit
    EXPECT_TRUE(d.rows[1].selected);

    EXPECT_EQ(d.rows[2].status, "Warning");
    EXPECT_EQ(d.rows[2].detail, "The endpoint must start with https:// or http://.");
    EXPECT_TRUE(d.rows[2].selected);

    EXPECT_EQ(d.rows[3].status, "Ready");  // plain HTTP is only a remark

    EXPECT_FALSE(d.rows[4].selected);
    EXPECT_EQ(d.rows[4].status, "Warning");
    EXPECT_EQ(cells(4)[1], "s3.us-west-2.amazonaws.com");
    EXPECT_NE(d.rows[4].detail.find("user name or password"), std::string::npos);
    EXPECT_EQ(d.rows[4].detail.find("topsecret"), std::string::npos);

    EXPECT_EQ(d.warnings.size(), 2u);
    EXPECT_NE(d.warnings[0].find("credential store"), std::string::npos);

    // Selected by hand, the connection is saved without what its endpoint carried.
    importer.dialog.rows[4].selected = true;
    importer.dialog.runImport();
    const std::string stored = test::queryOne(path(), "SELECT group_concat(endpoint_url, ' ') FROM s3_connections");
    EXPECT_EQ(stored.find("topsecret"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("AKIAXX"), std::string::npos) << stored;
    EXPECT_NE(stored.find("https://s3.us-west-2.amazonaws.com"), std::string::npos) << stored;
}

TEST_F(PellixDialogTest, MissingEmptyAndBrokenFilesLeaveOnlyTheirSentence) {
    importer.open((dir_ / "none.json").string());
    EXPECT_TRUE(importer.dialog.rows.empty());
    EXPECT_EQ(importer.dialog.warnings,
              std::vector<std::string>{
                  "No pellix connections were found on this computer (~/.config/pellix/connections.json)."});
    writeConnections("{}");
    importer.open(file());
    EXPECT_TRUE(importer.dialog.warnings.empty());
    EXPECT_TRUE(importer.dialog.rows.empty());
}

TEST_F(PellixDialogTest, ThreeConnectionsCommitAndThoseWithoutKeysAreNamed) {
    ConnectionGroup group;
    group.name = "Storage";
    const int groupId = db().createGroup(group);
    writeConnections(R"({"connections": [
        {"name": "Keyed", "endpoint_url": "https://s3.us-west-2.amazonaws.com//"},
        {"name": "NoSecret", "endpoint_url": "https://nyc3.digitaloceanspaces.com"},
        {"name": "Bare", "endpoint_url": "https://eu-central-1.linodeobjects.com"}]})");
    auto keyring = std::make_unique<TableKeyring>();
    keyring->entries = {{"Keyed:access_key", "AKIA1"}, {"Keyed:secret_key", "sec1"},
                        {"NoSecret:access_key", "AKIA2"}, {"NoSecret:secret_key", ""}};
    TableKeyring* asked = keyring.get();
    importer.keyringReader = std::move(keyring);
    importer.onFinished = [this](const PellixImportDialog::Outcome& o) { outcomes.push_back(o); };
    importer.open(file());
    importer.dialog.setGroups(db().allGroups());
    importer.dialog.selectedGroup = 1;
    importer.dialog.runImport();

    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].imported, 3);
    EXPECT_EQ(outcomes[0].withoutKeys, (std::vector<std::string>{"NoSecret", "Bare"}));
    EXPECT_EQ(asked->asked.front(), "pellix-s3-browser Keyed:access_key");
    EXPECT_FALSE(importer.dialog.open);

    const auto all = db().allS3Connections();
    ASSERT_EQ(all.size(), 3u);
    for (const auto& c : all) EXPECT_EQ(c.groupId, groupId) << c.name;
    const auto keyed = std::find_if(all.begin(), all.end(), [](const auto& c) { return c.name == "Keyed"; });
    ASSERT_NE(keyed, all.end());
    EXPECT_EQ(keyed->endpointUrl, "https://s3.us-west-2.amazonaws.com");
    EXPECT_EQ(keyed->region, "us-west-2");
    EXPECT_EQ(keyed->accessKeyId, "AKIA1");
    EXPECT_EQ(loadS3Secret(db(), &secrets, keyed->id), "sec1");
    // The secret never lands in the database itself.
    EXPECT_EQ(test::queryOne(path(), "SELECT count(*) FROM s3_connections WHERE access_key_id LIKE '%sec1%'"
                                     " OR endpoint_url LIKE '%sec1%'"),
              "0");
}

TEST_F(PellixDialogTest, WithoutASecretStoreOrKeyringEveryConnectionLacksKeys) {
    PellixImportDialog bare(db(), nullptr);
    writeConnections(R"({"connections": [{"name": "A", "endpoint_url": "https://a.example.com"}]})");
    bare.onFinished = [this](const PellixImportDialog::Outcome& o) { outcomes.push_back(o); };
    bare.open(file());
    bare.dialog.runImport();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].imported, 1);
    EXPECT_EQ(outcomes[0].withoutKeys, std::vector<std::string>{"A"});
    EXPECT_NE(bare.keyringReader, nullptr);
}

} // namespace
} // namespace ovrin
