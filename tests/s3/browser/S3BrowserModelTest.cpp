/*
 * Checks the state and texts of an S3BrowserModel with no store involved: pages are built by hand
 * and the model's public fields, row order and strings are compared. Tests of loading call
 * setLocation, then appendPage for each page, with sortBy or setError in between; tests of
 * formatters, status texts and paths skip this and call or assign directly. Many tests are tables
 * run in a loop that print a label or the input on failure. Small builders make rows and pages,
 * and names() reduces the rows to their order.
 */
#include "s3/browser/S3BrowserModel.h"

#include "app/platform/ByteSize.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace ovrin {
namespace {

using remotefs::ListPage;
using remotefs::RemoteEntry;
using test::ScopedEnv;

RemoteEntry file(std::string name, std::uint64_t size = 0, std::int64_t modified = 0, std::string storageClass = {}) {
    RemoteEntry e;
    e.name = std::move(name);
    e.size = size;
    e.modified = modified;
    e.storageClass = std::move(storageClass);
    return e;
}

RemoteEntry folder(std::string name) {
    RemoteEntry e;
    e.name = std::move(name);
    e.isDirectory = true;
    return e;
}

ListPage page(std::vector<RemoteEntry> entries, bool hasMore = false, std::string token = {}) {
    ListPage p;
    p.entries = std::move(entries);
    p.hasMore = hasMore;
    p.continuationToken = std::move(token);
    return p;
}

std::vector<std::string> names(const S3BrowserModel& model) {
    std::vector<std::string> out;
    for (const auto& e : model.entries) out.push_back(e.name);
    return out;
}

// ---- Typed locations ----

TEST(S3BrowserModelTexts, TypedLocationsComeInNormalForm) {
    const struct {
        const char* typed;
        const char* location;
    } cases[] = {
        {"", ""},
        {" \t\r\n ", ""},
        {"s3://", ""},
        {"///", ""},
        {"S3://b", "b/"},
        {" S3://Photos/2024 ", "Photos/2024/"},
        {"b/c", "b/c/"},
        {"/photos//", "photos//"},
        {"s3:///bkt/d", "bkt/d/"},
        {"bkt/d/", "bkt/d/"},
        {"s3:/bkt", "s3:/bkt/"},       // not the scheme: kept as typed
        {"x s3://bkt", "x s3://bkt/"},  // the scheme only counts at the start
        {"\vbkt\f", "\vbkt\f/"},        // vertical tab and form feed are not trimmed
    };
    for (const auto& c : cases) {
        EXPECT_EQ(S3BrowserModel::parseLocation(c.typed), c.location) << '"' << c.typed << '"';
    }
}

// ---- Formatters ----

TEST(S3BrowserModelTexts, SizesReadAsEverywhereElseInTheProgram) {
    const std::uint64_t sizes[] = {0, 21, 1536, (1ull << 20) - 1, 9ull << 20, UINT64_MAX};
    for (std::uint64_t bytes : sizes)
        EXPECT_EQ(S3BrowserModel::formatSize(bytes), formatByteSize(bytes)) << bytes;
    // A fixed text, since the loop above would also pass if both functions were wrong alike: 1536
    // / 1024 = 1.5.
    EXPECT_EQ(S3BrowserModel::formatSize(1536), "1.5 KiB");
}

TEST(S3BrowserModelTexts, CountsGroupThousands) {
    // The edges are 999, the last count without a comma, and 1000, the first with one. The largest
    // value has 20 digits, so its first group holds two and six groups of three follow.
    const struct {
        std::uint64_t n;
        const char* text;
    } cases[] = {
        {0, "0"},           {999, "999"},           {1000, "1,000"},
        {200000, "200,000"}, {1234567, "1,234,567"}, {UINT64_MAX, "18,446,744,073,709,551,615"},
    };
    for (const auto& c : cases) EXPECT_EQ(S3BrowserModel::formatCount(c.n), c.text) << c.n;
}

TEST(S3BrowserModelTexts, TimesAreLocalMinutesAndNothingForUnknown) {
    EXPECT_EQ(S3BrowserModel::formatTime(0), "");
    EXPECT_EQ(S3BrowserModel::formatTime(-60), "");
    // The instant is 22:13:20 UTC; the seconds are cut off.
    EXPECT_EQ(S3BrowserModel::formatTime(1700000000), "2023-11-14 22:13");  // the tests run in UTC
    {
        // A POSIX zone string gives the hours to add to local time to reach UTC, hence the minus
        // for a zone to the east. 22:13 plus two hours crosses midnight, so the date must change
        // as well.
        ScopedEnv tz{"TZ", "XYZ-2"};  // two hours east of UTC
        tzset();
        EXPECT_EQ(S3BrowserModel::formatTime(1700000000), "2023-11-15 00:13");
    }
    // Runs after the inner block has destroyed tz, so the C library reads the zone again and the
    // tests that follow do not keep the two-hour shift.
    tzset();
}

// ---- Status line ----

struct StatusCase {
    const char* name;
    std::string location;
    size_t rows;
    bool hasMore, capped, loading, failed;
    int sortColumn;
    bool ascending;
    std::string text;
};

class S3BrowserModelStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(S3BrowserModelStatus, DescribesWhatIsLoaded) {
    const auto& c = GetParam();
    // Fields are set directly instead of through setLocation and appendPage, so states can be
    // combined at will, such as capped with four rows, without loading 200,000.
    S3BrowserModel model;
    model.location = c.location;
    for (size_t i = 0; i < c.rows; ++i) model.entries.push_back(file("f" + std::to_string(i)));
    model.hasMore = c.hasMore;
    model.capped = c.capped;
    model.loading = c.loading;
    if (c.failed) model.error = {remotefs::Network, "The store could not be reached.", ""};
    model.sortColumn = c.sortColumn;
    model.sortAscending = c.ascending;
    EXPECT_EQ(model.statusText(), c.text) << c.name;
}

// The cases fix which fact wins. An error empties the text even while loading; with no rows,
// loading wins over the empty-folder text; with rows, their count is shown instead. Being capped
// replaces the hints about more pages and sorting. The sorting hint needs more pages and an order
// other than column 0 ascending.
INSTANTIATE_TEST_SUITE_P(
    S3BrowserModel, S3BrowserModelStatus,
    ::testing::Values(
        StatusCase{"empty root", "", 0, false, false, false, false, 0, true, "No buckets"},
        StatusCase{"empty folder", "b/", 0, false, false, false, false, 0, true, "This folder is empty"},
        StatusCase{"first page in flight", "b/", 0, false, false, true, false, 0, true, "Loading\u2026"},
        StatusCase{"one bucket", "", 1, false, false, false, false, 0, true, "1 bucket"},
        StatusCase{"two buckets", "", 2, false, false, false, false, 0, true, "2 buckets"},
        StatusCase{"one item", "b/", 1, false, false, false, false, 0, true, "1 item"},
        StatusCase{"rows while loading more", "b/", 3, false, false, true, false, 0, true, "3 items"},
        StatusCase{"more pages", "b/", 1000, true, false, false, false, 0, true,
                   "1,000 items loaded \u00b7 more available"},
        StatusCase{"more pages sorted by size", "b/", 1000, true, false, false, false, 1, true,
                   "1,000 items loaded \u00b7 more available \u00b7 sorted among loaded items only"},
        StatusCase{"more pages by name descending", "b/", 2, true, false, false, false, 0, false,
                   "2 items loaded \u00b7 more available \u00b7 sorted among loaded items only"},
        StatusCase{"more buckets", "", 5, true, false, false, false, 0, true,
                   "5 buckets loaded \u00b7 more available"},
        StatusCase{"capped wins over more", "b/", 4, true, true, false, false, 1, true,
                   "4 items loaded \u00b7 this folder has more than can be shown. Type a longer path to narrow it."},
        StatusCase{"error hides the line", "b/", 4, true, false, false, true, 0, true, ""},
        StatusCase{"error on empty folder", "b/", 0, false, false, true, true, 0, true, ""}),
    [](const auto& info) {
        std::string n = info.param.name;
        // GoogleTest accepts only letters, digits and underscores in a parameterised test's name,
        // so "empty root" becomes "empty_root". Two cases must not end up with the same name.
        for (auto& ch : n) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return n;
    });

// ---- Row order ----

TEST(S3BrowserModelOrder, NamesFoldCaseThenShorterThenBytes) {
    // README and readme are equal when folded and equally long, so the bytes decide: 'R' (0x52)
    // comes before 'r' (0x72). "ab" matches the start of the folded "ABC" and goes first as the
    // shorter. Equal names give false, as a sort needs a strict order.
    const struct {
        const char* a;
        const char* b;
        bool less;
    } cases[] = {
        {"A.txt", "a.txt", true},  {"a.txt", "A.txt", false}, {"a.txt", "B.txt", true},
        {"B.txt", "a.txt", false}, {"ab", "ABC", true},       {"ABC", "ab", false},
        {"README", "readme", true}, {"same", "same", false},
        // Upper case is lowered before comparing: '_' (0x5f) sits between 'B' (0x42) and 'b' (0x62).
        {"a_b", "aB", true},        {"aB", "a_b", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(S3BrowserModel::nameLess(file(c.a), file(c.b)), c.less) << c.a << " < " << c.b;
    }
}

// Two folders and files of mixed sizes, times and classes, loaded in no particular order.
S3BrowserModel mixedModel() {
    // The values hold ties: a.txt and B.txt share size 10 and class STANDARD, a.txt and d.log
    // share time 100. Those pairs show whether the name settles a tie.
    S3BrowserModel model;
    model.setLocation("b/");
    model.appendPage(page({file("c.bin", 30, 300, "GLACIER"), folder("zeta"), file("a.txt", 10, 100, "STANDARD"),
                           file("B.txt", 10, 200, "STANDARD"), folder("Alpha"), file("d.log", 20, 100, "")}));
    return model;
}

// sortBy on the current column flips its direction; another column starts ascending. A new model
// stands at column 0 ascending, so one call with 0 already gives descending. Reversal by name
// includes the folders, while size, time and class reverse files only and keep ties in ascending
// name order: size descending gives 30, 20, then a.txt before B.txt at 10.
TEST(S3BrowserModelOrder, SortByKeepsFoldersFirstAndBreaksTiesByName) {
    const struct {
        const char* name;
        std::vector<int> clicks;
        int column;
        bool ascending;
        std::vector<std::string> rows;
    } cases[] = {
        {"loaded by name", {}, 0, true, {"Alpha", "zeta", "a.txt", "B.txt", "c.bin", "d.log"}},
        {"name descending reverses folders too", {0}, 0, false,
         {"zeta", "Alpha", "d.log", "c.bin", "B.txt", "a.txt"}},
        {"size", {1}, 1, true, {"Alpha", "zeta", "a.txt", "B.txt", "d.log", "c.bin"}},
        {"size descending reverses files only", {1, 1}, 1, false,
         {"Alpha", "zeta", "c.bin", "d.log", "a.txt", "B.txt"}},
        {"modified", {2}, 2, true, {"Alpha", "zeta", "a.txt", "d.log", "B.txt", "c.bin"}},
        {"modified descending", {2, 2}, 2, false, {"Alpha", "zeta", "c.bin", "B.txt", "a.txt", "d.log"}},
        {"storage class", {3}, 3, true, {"Alpha", "zeta", "d.log", "c.bin", "a.txt", "B.txt"}},
        {"storage class descending", {3, 3}, 3, false, {"Alpha", "zeta", "a.txt", "B.txt", "c.bin", "d.log"}},
        {"another column starts ascending", {1, 1, 2}, 2, true,
         {"Alpha", "zeta", "a.txt", "d.log", "B.txt", "c.bin"}},
        {"unknown column is by name either way", {7, 7}, 7, false,
         {"Alpha", "zeta", "a.txt", "B.txt", "c.bin", "d.log"}},
    };
    for (const auto& c : cases) {
        S3BrowserModel model = mixedModel();
        for (int column : c.clicks) model.sortBy(column);
        EXPECT_EQ(model.sortColumn, c.column) << c.name;
        EXPECT_EQ(model.sortAscending, c.ascending) << c.name;
        EXPECT_EQ(names(model), c.rows) << c.name;
    }
}

TEST(S3BrowserModelOrder, OrderSurvivesLocationChangesAndAppliesToNewPages) {
    S3BrowserModel model = mixedModel();
    model.sortBy(1);
    model.sortBy(1);
    model.setLocation("b/other/");
    EXPECT_EQ(model.sortColumn, 1);
    EXPECT_FALSE(model.sortAscending);
    model.appendPage(page({file("small", 1), file("big", 100), folder("dir")}));
    EXPECT_EQ(names(model), (std::vector<std::string>{"dir", "big", "small"}));
}

// ---- Pages ----

TEST(S3BrowserModelPages, PagesInKeyOrderAppendAndEarlierRowsMerge) {
    // appendPage returns true when rows already present change place. The first page has nothing
    // before it and gives false, although its own rows are sorted from a, c, b to a, b, c.
    S3BrowserModel model;
    model.setLocation("b/");
    model.loading = true;
    EXPECT_FALSE(model.appendPage(page({file("a"), file("c"), file("b")}, true, "t1")));
    EXPECT_FALSE(model.loading);
    EXPECT_TRUE(model.hasMore);
    EXPECT_EQ(model.continuationToken, "t1");
    EXPECT_EQ(names(model), (std::vector<std::string>{"a", "b", "c"}));

    // Follows the last row: a plain append, nothing moved.
    EXPECT_FALSE(model.appendPage(page({file("e"), file("d")}, true, "t2")));
    EXPECT_EQ(names(model), (std::vector<std::string>{"a", "b", "c", "d", "e"}));

    // A folder (common prefix) arriving late belongs before every file: rows move, the view must drop positions.
    model.loading = true;
    EXPECT_TRUE(model.appendPage(page({file("bb"), folder("zz")}, false, "")));
    EXPECT_FALSE(model.loading);
    EXPECT_FALSE(model.hasMore);
    EXPECT_TRUE(model.continuationToken.empty());
    EXPECT_EQ(names(model), (std::vector<std::string>{"zz", "a", "b", "bb", "c", "d", "e"}));

    // An empty last page moves nothing.
    EXPECT_FALSE(model.appendPage(page({}, false, "")));
    EXPECT_FALSE(model.capped);
}

TEST(S3BrowserModelPages, ErrorsKeepRowsAndANewLocationStartsAfresh) {
    S3BrowserModel model;
    model.setLocation("b/");
    model.appendPage(page({file("a"), file("b")}, true, "next"));
    model.loading = true;
    // The failure ends loading but leaves the rows, the token and hasMore as they were, so the
    // position in the listing is not lost.
    model.setError({remotefs::AccessDenied, "Access denied.", "403"});
    EXPECT_FALSE(model.loading);
    EXPECT_EQ(model.error.kind, remotefs::AccessDenied);
    EXPECT_EQ(model.entries.size(), 2u);
    EXPECT_EQ(model.continuationToken, "next");
    EXPECT_TRUE(model.hasMore);

    model.capped = true;
    model.loading = true;
    // The location is the same as before, yet the rows, the paging state and the error are still
    // cleared, so this call also serves as a reload.
    model.setLocation("b/");
    EXPECT_EQ(model.location, "b/");
    EXPECT_TRUE(model.entries.empty());
    EXPECT_TRUE(model.continuationToken.empty());
    EXPECT_FALSE(model.hasMore || model.capped || model.loading);
    EXPECT_EQ(model.error.kind, remotefs::None);
    EXPECT_TRUE(model.error.message.empty() && model.error.detail.empty());
}

// Zero padding to seven digits makes name order equal number order, so consecutive ranges append
// without reordering: k0198999 is followed by k0199000. A name takes 9 bytes with its end mark,
// which fits the buffer of 16.
std::vector<RemoteEntry> numberedFiles(size_t from, size_t count) {
    std::vector<RemoteEntry> out;
    out.reserve(count);
    char name[16];
    for (size_t i = from; i < from + count; ++i) {
        std::snprintf(name, sizeof name, "k%07zu", i);
        out.push_back(file(name));
    }
    return out;
}

TEST(S3BrowserModelPages, TheRowLimitCapsTheFolder) {
    const size_t limit = S3BrowserModel::kMaxEntries;
    // The status text expected below spells out 200,000, so a changed limit stops the test here
    // first.
    ASSERT_EQ(limit, 200000u);
    const struct {
        const char* name;
        // Starting from 199,000 rows, 999 more give 199,999, and 1000 give exactly 200,000, which
        // is capped only if further pages exist. 1001 would give 200,001, so one row is dropped
        // and the folder is capped even though this was the last page.
        size_t lastPageRows;  // after limit - 1000 rows
        bool lastHasMore;
        size_t rows;
        bool capped;
    } cases[] = {
        {"one short of the limit, last page", 999, false, limit - 1, false},
        {"exactly the limit, last page", 1000, false, limit, false},
        {"exactly the limit, more pages", 1000, true, limit, true},
        {"one over the limit", 1001, false, limit, true},
        {"a page far over the limit", 5000, true, limit, true},
    };
    for (const auto& c : cases) {
        S3BrowserModel model;
        model.setLocation("b/");
        model.appendPage(page(numberedFiles(0, limit - 1000), true, "t"));
        ASSERT_FALSE(model.capped) << c.name;
        model.appendPage(page(numberedFiles(limit - 1000, c.lastPageRows), c.lastHasMore, "u"));
        EXPECT_EQ(model.entries.size(), c.rows) << c.name;
        EXPECT_EQ(model.capped, c.capped) << c.name;
        EXPECT_EQ(model.hasMore, c.lastHasMore) << c.name;
        // Rows beyond the limit are cut from the end: with 200,000 rows the last must be k0199999.
        EXPECT_EQ(model.entries.back().name, numberedFiles(c.rows - 1, 1).front().name) << c.name;
        if (c.capped) {
            EXPECT_EQ(model.statusText(),
                      "200,000 items loaded \u00b7 this folder has more than can be shown. Type a longer path to "
                      "narrow it.")
                << c.name;
            // A page that arrives anyway adds nothing.
            model.appendPage(page(numberedFiles(0, 3), false, ""));
            EXPECT_EQ(model.entries.size(), limit) << c.name;
        }
    }
}

// ---- Keys, paths and crumbs ----

TEST(S3BrowserModelPaths, KeysAndPathsOfRows) {
    // The key is the path after the bucket and its slash, and a folder's key ends in a slash. Rows
    // at the root have no key. In "photos//" the second slash belongs to the key, which gives
    // "/c/".
    const struct {
        const char* location;
        RemoteEntry row;
        const char* key;
        const char* path;
    } cases[] = {
        {"", folder("photos"), "", "photos/"},
        {"", file("odd"), "", "odd"},
        {"photos/", file("x.jpg"), "x.jpg", "photos/x.jpg"},
        {"photos/a/", file("x.jpg"), "a/x.jpg", "photos/a/x.jpg"},
        {"photos/a/", folder("b"), "a/b/", "photos/a/b/"},
        {"photos//", folder("c"), "/c/", "photos//c/"},
        {"photos", file("x"), "x", "photos/x"},  // a location not yet in normal form still gives one slash
    };
    for (const auto& c : cases) {
        S3BrowserModel model;
        model.location = c.location;
        EXPECT_EQ(model.keyFor(c.row), c.key) << c.location << " + " << c.row.name;
        EXPECT_EQ(model.pathFor(c.row), c.path) << c.location << " + " << c.row.name;
    }
}

TEST(S3BrowserModelPaths, BucketPrefixAndCrumbs) {
    using Crumbs = std::vector<std::pair<std::string, std::string>>;
    // Each crumb pairs a label with the location it opens, which builds up from the left. An empty
    // segment gets no crumb of its own, but its slash stays in the next target: "photos//x/"
    // yields photos and then x with "photos//x/".
    const struct {
        const char* location;
        const char* bucket;
        const char* prefix;
        Crumbs crumbs;
    } cases[] = {
        {"", "", "", {{"Buckets", ""}}},
        {"photos/", "photos", "", {{"Buckets", ""}, {"photos", "photos/"}}},
        {"photos/2024/june/",
         "photos",
         "2024/june/",
         {{"Buckets", ""}, {"photos", "photos/"}, {"2024", "photos/2024/"}, {"june", "photos/2024/june/"}}},
        {"photos//x/", "photos", "/x/", {{"Buckets", ""}, {"photos", "photos/"}, {"x", "photos//x/"}}},
        {"bare", "bare", "", {{"Buckets", ""}, {"bare", "bare/"}}},
    };
    for (const auto& c : cases) {
        S3BrowserModel model;
        model.location = c.location;
        EXPECT_EQ(model.bucket(), c.bucket) << c.location;
        EXPECT_EQ(model.prefix(), c.prefix) << c.location;
        EXPECT_EQ(model.breadcrumbs(), c.crumbs) << c.location;
    }
}

} // namespace
} // namespace ovrin
