// Uploads from the object browser in the running program against a local store: the picked files are checked
// against what is there, the prompt counts them, and "Skip Existing" leaves the stored object untouched.
#include "app/platform/HttpClient.h"
#include "s3/core/S3Client.h"
#include "tests/s3/ui/S3ProgramTest.h"
#include "tests/support/S3rverServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace ovrin {
namespace {

using test::S3rverServer;

class S3PaneTransfersProgramGlTest : public test::S3ProgramTest {
protected:
    // A saved connection whose tab the program restores at bkt/<prefix>.
    void restoreTabAt(const std::string& prefix) {
        S3ProgramTest::restoreTabAt(addConnection("local", server->endpointUrl()), "bkt", prefix);
    }
    std::string etagOf(const std::string& key) {
        auto head = client->headObject("bkt", key, nullptr);
        return head.ok() ? head.value->etag : std::string();
    }
};

TEST_F(S3PaneTransfersProgramGlTest, PickingThreeFilesWithOnePresentAsksAndSkipExistingKeepsIt) {
    ASSERT_TRUE(client->putObject("bkt", "d/b.txt", "stored b", "", nullptr, {}).ok());
    const std::string storedTag = etagOf("d/b.txt");
    std::string picked;
    std::filesystem::create_directories(dir.path() / "up");
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        test::writeFile(dir.path() / "up" / name, std::string("new ") + name);
        picked += (picked.empty() ? "" : ";") + (dir.path() / "up" / name).string();
    }
    test::ScopedEnv pick{"OVRIN_UITEST_PICK_FILES", picked};
    restoreTabAt("d/");
    std::string script = "wait 5\nwaituntil 30000 shows 1 item\n";
    script += "clickon Upload\nwaituntil 30000 shows Files\u2026\nclickon Files\u2026\n";
    script += "waituntil 30000 shows 1 of 3 files already exists in bkt/d/.\n";
    script += "clickon Skip Existing\n";
    // The folder is listed again once both uploads are over.
    script += "waituntil 30000 shows 3 items\n";
    ASSERT_NO_FATAL_FAILURE(run(script));
    EXPECT_EQ(etagOf("d/b.txt"), storedTag);
    EXPECT_FALSE(etagOf("d/a.txt").empty());
    EXPECT_FALSE(etagOf("d/c.txt").empty());
}

} // namespace
} // namespace ovrin
