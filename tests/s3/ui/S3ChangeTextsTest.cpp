#include <gtest/gtest.h>

#include "s3/ui/S3ChangeTexts.h"

#include <algorithm>
#include <string>
#include <vector>

namespace ovrin {
namespace {

size_t lineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1; }

TEST(S3ChangeTexts, ObjectNamesNeedSomethingOtherThanSpacesAndNoSlash) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "Enter a name."},
        {"   ", "Enter a name."},
        {"b/c.txt", "A name cannot contain a slash."},
        {"/", "A name cannot contain a slash."},
        {"\t", ""},          // only the space is blank
        {" a.txt ", ""},     // not trimmed
        {"report (2).txt", ""},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(validateObjectName(name), expected) << '"' << name << '"';
}

remotefs::RemoteEntry entry(const char* name, bool isDir) {
    remotefs::RemoteEntry e;
    e.name = name;
    e.isDirectory = isDir;
    return e;
}

TEST(S3ChangeTexts, DeleteQuestionNamesWhatGoesAndWarnsAboutFolders) {
    const auto folder = entry("raw", true);
    const auto object = entry("a.jpg", false);
    struct Case {
        std::vector<remotefs::RemoteEntry> entries;
        const char* expected;
    };
    const Case cases[] = {
        {{object}, "Delete \"a.jpg\" from photos/2024/?\nThis cannot be undone."},
        {{folder}, "Delete \"raw\" from photos/2024/?\nEverything inside the folder will be removed.\n"
                   "This cannot be undone."},
        {{object, object}, "Delete 2 objects from photos/2024/?\nThis cannot be undone."},
        {{folder, folder}, "Delete 2 folders from photos/2024/?\nEverything inside the folders will be removed.\n"
                           "This cannot be undone."},
        {{folder, object, object}, "Delete 1 folder and 2 objects from photos/2024/?\nEverything inside the folder "
                                   "will be removed.\nThis cannot be undone."},
        {{folder, folder, object, object, object},
         "Delete 2 folders and 3 objects from photos/2024/?\nEverything inside the folders will be removed.\n"
         "This cannot be undone."},
    };
    for (const auto& c : cases) EXPECT_EQ(deleteQuestion(c.entries, "photos/2024/"), c.expected);
}

s3::S3DeleteError failure(std::string key, std::string version = {}, std::string code = {}, std::string message = {}) {
    return {std::move(key), std::move(version), std::move(code), std::move(message)};
}

TEST(S3ChangeTexts, BulkDeleteSummaryCountsStopsAndUnlistedUploads) {
    struct Case {
        const char* name;
        s3::BulkDeleteResult result;
        bool emptyBucket;
        const char* expected;
    };
    s3::BulkDeleteResult one;
    one.deleted = 1;
    s3::BulkDeleteResult cancelled;
    cancelled.deleted = 1250;
    cancelled.error.kind = s3::Cancelled;
    s3::BulkDeleteResult unreachable;
    unreachable.deleted = 3;
    unreachable.error.kind = s3::Network;
    unreachable.error.message = "The store could not be reached.";
    s3::BulkDeleteResult emptied;
    emptied.deleted = 1204;
    emptied.uploadsAborted = 2;
    s3::BulkDeleteResult noUploadList;
    noUploadList.uploadsAborted = 1;
    noUploadList.uploadsUnsupported = true;
    const Case cases[] = {
        {"one", one, false, "Removed 1 object."},
        {"none", s3::BulkDeleteResult{}, false, "Removed 0 objects."},
        {"cancelled", cancelled, false,
         "Removed 1,250 objects.\nStopped before finishing, as asked. What was removed stays removed."},
        {"stopped", unreachable, false, "Removed 3 objects.\nStopped before finishing: The store could not be reached."},
        {"emptied", emptied, true, "Removed 1,204 objects and discarded 2 unfinished uploads."},
        {"uploads only count when emptying", emptied, false, "Removed 1,204 objects."},
        {"unlisted uploads", noUploadList, true,
         "Removed 0 objects and discarded 1 unfinished upload.\nThis store cannot list unfinished uploads, so any "
         "there are were left in place."},
    };
    for (const auto& c : cases) EXPECT_EQ(describeBulkDelete(c.result, c.emptyBucket), c.expected) << c.name;
}

TEST(S3ChangeTexts, BulkDeleteFailuresListFiftyKeysAndCountTheRest) {
    s3::BulkDeleteResult result;
    result.deleted = 4;
    result.failures.push_back(failure("a/1.txt", "v7", "AccessDenied", "Access Denied"));
    result.failures.push_back(failure("a/2.txt"));
    for (int i = 3; i <= 51; ++i) result.failures.push_back(failure("a/" + std::to_string(i) + ".txt", {}, "X"));
    const std::string text = describeBulkDelete(result, false);
    EXPECT_EQ(text.rfind("Removed 4 objects.\n\n51 objects could not be removed:\n"
                         "a/1.txt (version v7) \u2014 AccessDenied: Access Denied\n"
                         "a/2.txt \u2014 refused\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\na/50.txt \u2014 X\n\u2026 and 1 more."), std::string::npos) << text;
    EXPECT_EQ(text.find("a/51.txt"), std::string::npos) << text;
    EXPECT_EQ(lineCount(text), 3u + 50u + 1u) << text;

    result.failures.resize(50);
    EXPECT_EQ(describeBulkDelete(result, false).find("more."), std::string::npos);
    result.failures.resize(1);
    EXPECT_NE(describeBulkDelete(result, false).find("\n\n1 object could not be removed:\n"), std::string::npos);
}

TEST(S3ChangeTexts, RenameOutcomeSaysWhichObjectsExist) {
    struct Case {
        const char* name;
        bool copied, mayExist, removed;
        uint32_t kind;
        const char* message;
        const char* expected;
    };
    const Case cases[] = {
        {"done", true, false, true, s3::None, "", ""},
        {"stopped after copy", true, false, false, s3::Cancelled, "Cancelled",
         "Stopped. The copy was made and the original was kept, so both exist."},
        {"stopped during copy", false, true, false, s3::Cancelled, "Cancelled",
         "Stopped. The original was kept. The copy may have been made: check for it under the new name."},
        {"stopped before copy", false, false, false, s3::Cancelled, "Cancelled", "Stopped. The original was kept."},
        {"copy unconfirmed", false, true, false, s3::Network, "The copy could not be confirmed, so the original was "
                                                              "kept: timed out",
         "The copy could not be confirmed, so the original was kept: timed out\nThe original is unchanged. There may "
         "be a copy under the new name."},
        {"refused", false, false, false, s3::AccessDenied, "Access denied.", "Access denied.\nThe original is unchanged."},
        {"original stays", true, false, false, s3::AccessDenied,
         "Copied, but the original could not be removed: Access denied.",
         "Copied, but the original could not be removed: Access denied."},
    };
    for (const auto& c : cases) {
        s3::RenameResult r;
        r.copied = c.copied;
        r.copyMayExist = c.mayExist;
        r.sourceRemoved = c.removed;
        r.error.kind = c.kind;
        r.error.message = c.message;
        EXPECT_EQ(renameOutcomeText(r), c.expected) << c.name;
    }
}

TEST(S3ChangeTexts, ProgressLines) {
    EXPECT_EQ(deleteProgressText({1250, 0, "photos/2024/img_0042.jpg"}),
              "Processed 1,250\u2026  photos/2024/img_0042.jpg");
    EXPECT_EQ(copyProgressText({1536, 3072, {}}), "Copying\u2026  1.5 KiB of 3.0 KiB");
    EXPECT_EQ(copyProgressText({1536, 0, {}}), "");
    EXPECT_EQ(pluralCount(1, "entry", "entries"), "1 entry");
    EXPECT_EQ(pluralCount(1000, "entry", "entries"), "1000 entries");  // plain decimal
}

} // namespace
} // namespace ovrin
