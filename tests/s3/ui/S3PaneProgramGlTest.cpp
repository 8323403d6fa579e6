// The object browser in the running program against a local store: a restored tab pages a large folder and loads
// the rest on request, the path box takes a typed location, and a refused key and an unreachable store each show
// the sentence of their kind.
#include "app/platform/HttpClient.h"
#include "s3/core/S3Client.h"
#include "s3/ui/S3PaneTexts.h"
#include "sftp/remotefs/RemoteFs.h"
#include "tests/s3/ui/S3ProgramTest.h"
#include "tests/support/S3rverServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace ovrin {
namespace {

using test::S3rverServer;

class S3PaneProgramGlTest : public test::S3ProgramTest {
protected:
    void SetUp() override {
        S3ProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        test::writeFile(program.config() / "settings.json", R"({"s3.list_page_size": 1000})");
    }
};

TEST_F(S3PaneProgramGlTest, ALargeFolderPagesThenLoadsAllAndThePathBoxTakesATypedLocation) {
    for (int i = 0; i < 2500; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "big/k%05d", i);
        ASSERT_NO_FATAL_FAILURE(put(key));
    }
    ASSERT_NO_FATAL_FAILURE(put("d/inside.txt"));
    restoreTabAt(addConnection("local", server->endpointUrl()), "bkt", "big/");
    std::string script = "wait 5\n";
    script += "waituntil 30000 shows 1,000 items loaded \u00B7 more available\n";
    script += "clickon Load All\n";
    script += "waituntil 30000 shows 2,500 items\n";
    script += "clickon bkt/big/\nchord ctrl+a\ntext  S3://bkt/d \nkey enter\n";
    // The path box holds the normal form and the footer counts the one object inside.
    script += "waituntil 30000 shows bkt/d/\n";
    script += "waituntil 30000 shows 1 item\n";
    ASSERT_NO_FATAL_FAILURE(run(script));
    EXPECT_NE(log().find("Opened object storage tab for 'local'"), std::string::npos) << log();
}

// A connection opened twice from the editor keeps one tab: the second Open shows the tab it already has.
TEST_F(S3PaneProgramGlTest, OpeningAConnectionTwiceKeepsOneTab) {
    addConnection("twice", server->endpointUrl());
    std::string script = "wait 5\n";
    for (int i = 0; i < 2; ++i) {
        script += "cmd s3.connections\nwaituntil 30000 shows Object Storage Connections\nclickon Open\n";
        script += "waituntil 30000 shows 1 bucket\n";
    }
    ASSERT_NO_FATAL_FAILURE(run(script));
    const std::string text = log();
    const std::string opened = "Opened object storage tab for 'twice'";
    const size_t first = text.find(opened);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(opened, first + 1), std::string::npos) << text;
}

struct RefusalCase {
    const char* name;
    bool closedPort;
    int kind;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class S3PaneRefusalGlTest : public S3PaneProgramGlTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(S3PaneRefusalGlTest, TheErrorViewNamesTheRemedy) {
    const RefusalCase& c = GetParam();
    // A port that was free a moment ago: nothing listens there.
    std::string endpoint = server->endpointUrl();
    if (c.closedPort) {
        const int port = server->port();
        server.reset();
        endpoint = "http://127.0.0.1:" + std::to_string(port);
    }
    restoreTabAt(addConnection("refused", endpoint, c.closedPort ? S3rverServer::kAccessKeyId : "NOSUCHKEY"), "bkt", "");
    ASSERT_NO_FATAL_FAILURE(run("wait 5\nwaituntil 30000 shows " + errorHint(c.kind, true) + "\n"));
    EXPECT_NE(log().find("S3: listing bkt/ failed: "), std::string::npos) << log();
}

INSTANTIATE_TEST_SUITE_P(S3Pane, S3PaneRefusalGlTest, ::testing::Values(
    RefusalCase{"unknown access key", false, remotefs::BadCredentials},
    RefusalCase{"closed port", true, remotefs::Network}));

} // namespace
} // namespace ovrin
