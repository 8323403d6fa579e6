/*
 * Checks sftpStatusText against a table of status codes with the exact sentence expected for each,
 * then against numbers that have no sentence of their own, which must show up inside a fallback
 * text.
 */
#include "sftp/channel/SftpChannel.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

TEST(SftpStatusTextTest, EveryKnownCodeHasItsSentenceAndOthersShowTheNumber) {
    const std::vector<std::pair<unsigned long, std::string>> table = {
        {0, "OK"},
        {1, "End of file"},
        {2, "No such file or directory"},
        {3, "Permission denied"},
        {4, "General failure"},
        {5, "Bad message"},
        {6, "No connection"},
        {7, "Connection lost"},
        {8, "Operation unsupported"},
        {9, "Invalid handle"},
        {10, "No such path"},
        {11, "File already exists"},
        {12, "Write protected"},
        {13, "No media"},
        {14, "No space on filesystem"},
        {15, "Quota exceeded"},
        {16, "Unknown principal"},
        {17, "Lock conflict"},
        {18, "Directory not empty"},
        {19, "Not a directory"},
        {20, "Invalid filename"},
        {21, "Link loop"},
        {22, "Unknown SFTP error (22)"},
        {42, "Unknown SFTP error (42)"},
        {4294967295ul, "Unknown SFTP error (4294967295)"},
    };
    // 22 is the first number past the known range, and 4294967295 is the largest 32-bit value,
    // which has to print as unsigned. A failure shows the code.
    for (const auto& [code, text] : table) EXPECT_EQ(sftpStatusText(code), text) << code;
}

} // namespace
} // namespace ovrin
