/*
 * Checks which entries a row's context menu offers and which lines its property list shows. The
 * menu test feeds sets of flags to rowMenuItems and joins the resulting labels into one string, so
 * a single comparison covers presence, wording and order. The property test fills a RemoteEntry in
 * two stages and compares the label and value pairs from propertyLines. Neither test needs a
 * window, a server or a running job.
 */
#include <gtest/gtest.h>

#include "s3/ui/S3RowMenu.h"

#include <string>
#include <vector>

namespace ovrin {
namespace {

// The separator goes in only once something has been written, so a single item has no bar around
// it and an empty menu gives an empty string.
std::string labels(const RowMenuFacts& facts) {
    std::string out;
    for (const auto& item : rowMenuItems(facts)) out += (out.empty() ? "" : " | ") + item.label;
    return out;
}

TEST(S3RowMenu, ItemsFollowTheRowKindTheSelectionAndTheRunningJob) {
    struct Case {
        const char* name;
        RowMenuFacts facts;
        const char* expected;
    };
    // Flags not named here keep their defaults. The later variants are copies, so a changed
    // default or a change to this object reaches all of them.
    const RowMenuFacts object{.inBucket = true, .hasQueue = true, .hasUrl = true};
    RowMenuFacts three = object;
    // With three rows acted on, Download and Delete name the count and Rename disappears. Preview,
    // Copy and Properties keep their single-row wording.
    three.actionCount = 3;
    RowMenuFacts folder = object;
    folder.isDirectory = true;
    RowMenuFacts busy = object;
    busy.bulkRunning = true;
    // A bucket row is a directory outside any bucket. That swaps Copy Key for Copy Bucket Name and
    // Delete for Empty Bucket.
    RowMenuFacts bucket = folder;
    bucket.inBucket = false;
    RowMenuFacts busyBucket = bucket;
    busyBucket.bulkRunning = true;
    RowMenuFacts noQueue = object;
    noQueue.hasQueue = false;
    noQueue.hasUrl = false;
    // A running job removes Rename, Delete and Empty Bucket but leaves Download. Without a queue
    // Download, Rename and Delete go too, and without a URL so does Copy URL.
    const Case cases[] = {
        {"object", object, "Preview | Download\u2026 | Copy URL | Copy Key | Properties\u2026 | Rename\u2026 | Delete\u2026"},
        {"three selected", three,
         "Preview | Download 3 Items\u2026 | Copy URL | Copy Key | Properties\u2026 | Delete 3 Items\u2026"},
        {"folder", folder, "Open | Download\u2026 | Copy URL | Copy Key | Delete\u2026"},
        {"job running", busy, "Preview | Download\u2026 | Copy URL | Copy Key | Properties\u2026"},
        {"bucket", bucket, "Open | Download\u2026 | Copy URL | Copy Bucket Name | Empty Bucket\u2026"},
        {"bucket while a job runs", busyBucket, "Open | Download\u2026 | Copy URL | Copy Bucket Name"},
        {"no queue, no host", noQueue, "Preview | Copy Key | Properties\u2026"},
    };
    for (const auto& c : cases) EXPECT_EQ(labels(c.facts), c.expected) << c.name;
}

TEST(S3RowMenu, PropertyLinesLeaveOutEmptyValuesAndSortMetadata) {
    remotefs::RemoteEntry d;
    d.name = "a.bin";
    d.size = 1536;
    d.etag = "\"9b2cf535f27731c974343645a3985328\"";
    // The keys are given out of order to show the sorting, and the one with an empty value must
    // not produce a line.
    d.metadata = {{"b", "2"}, {"a", "1"}, {"empty", ""}};
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Bucket", "bkt"},          {"Key", "d/a.bin"},    {"Size", "1.5 KiB (1536 bytes)"},
        {"ETag", d.etag},           {"Metadata: a", "1"}, {"Metadata: b", "2"},
    };
    EXPECT_EQ(propertyLines("bkt", "d/a.bin", d), expected);

    d.metadata.clear();
    d.size = 512;
    d.modified = 1700000000;
    d.contentType = "text/plain";
    d.storageClass = "STANDARD";
    const auto lines = propertyLines("bkt", "d/a.bin", d);
    // Bucket, Key, Size, Modified, Content type, Storage class and the ETag still set from above
    // make seven. The assertion stops the test before the indexing below could run past the end.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[2].second, "512 B (512 bytes)");
    EXPECT_EQ(lines[3].first, "Modified");
    EXPECT_EQ(lines[4], (std::pair<std::string, std::string>{"Content type", "text/plain"}));
    EXPECT_EQ(lines[5], (std::pair<std::string, std::string>{"Storage class", "STANDARD"}));
}

} // namespace
} // namespace ovrin
