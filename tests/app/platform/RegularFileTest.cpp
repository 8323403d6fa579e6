#include "app/platform/RegularFile.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace ovrin {
namespace {

// The first bytes of a file: cut at the limit, nothing from what is not a regular file (a FIFO without a writer is
// not waited on), and a link at the end of the path followed or refused as the caller asks.
TEST(RegularFilePrefix, ReadsTheStartOfARegularFileOnly) {
    test::TempDir dir("ovrin-regular-file");
    const std::string file = (dir / "notes").string();
    std::ofstream(file) << "0123456789";
    const std::string link = (dir / "link").string();
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    std::string out = "stale";
    EXPECT_TRUE(readRegularFilePrefix(file, 4, out));
    EXPECT_EQ(out, "0123");
    EXPECT_TRUE(readRegularFilePrefix(file, 100, out));
    EXPECT_EQ(out, "0123456789");
    EXPECT_TRUE(readRegularFilePrefix(link, 100, out));
    EXPECT_EQ(out, "0123456789");
    EXPECT_FALSE(readRegularFilePrefix(link, 100, out, FinalLink::Refuse));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(readRegularFilePrefix(fifo, 100, out));
    EXPECT_FALSE(readRegularFilePrefix((dir / "missing").string(), 100, out));
    EXPECT_FALSE(readRegularFilePrefix(dir.path().string(), 100, out));
}

} // namespace
} // namespace ovrin
