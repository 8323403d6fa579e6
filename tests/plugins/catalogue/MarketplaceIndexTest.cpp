/*
 * Checks how the text of a marketplace index is parsed, without network or files. One test feeds
 * malformed documents to parseIndex and compares the error sentence, making sure the caller's
 * entries stay as they were. The other reads a valid document with both lists and checks the
 * order, the kinds and the defaults of the entries.
 */
#include "plugins/catalogue/MarketplaceIndex.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ovrin {
namespace {

using ::testing::StartsWith;

// Builds one valid entry and puts extra just before the closing brace, so extra has to begin with
// a comma. It may repeat a key that is already there: with ,"id":"b" the later value wins and the
// id becomes b, not cpu.
std::string entry(const std::string& extra = "") {
    return R"({"id":"cpu","name":"CPU","version":"1.0","source_url":"https://x/cpu.zip","sha256":"ab")" + extra + "}";
}

TEST(MarketplaceIndexParse, RefusesMalformedDocumentsWithTheirSentence) {
    struct Case {
        std::string text;
        std::string error;  // a prefix when it ends with ": "
    };
    // Entry numbers count from zero within their list, so the 5 after three good entries is entry
    // 3. An empty string counts as missing, as the empty version shows. A value of the wrong type
    // in a known field, such as a null homepage or a numeric version, is reported under "invalid
    // JSON: ", whereas schema_version has sentences of its own and refuses even 1.0.
    const Case cases[] = {
        {"{", "invalid JSON: "},
        {"// comment\n{}", "invalid JSON: "},
        {"[]", "root must be a JSON object"},
        {R"({"plugins":[]})", "missing required field 'schema_version' (expected 1)"},
        {R"({"schema_version":1.0,"plugins":[]})", "'schema_version' must be an integer (expected 1)"},
        {R"({"schema_version":"1","plugins":[]})", "'schema_version' must be an integer (expected 1)"},
        {R"({"schema_version":true,"plugins":[]})", "'schema_version' must be an integer (expected 1)"},
        {R"({"schema_version":2,"plugins":[]})", "unsupported schema_version (2); expected 1"},
        {R"({"schema_version":-1,"plugins":[]})", "unsupported schema_version (-1); expected 1"},
        {R"({"schema_version":1})", "missing or non-array 'plugins' field"},
        {R"({"schema_version":1,"plugins":{}})", "missing or non-array 'plugins' field"},
        {R"({"schema_version":1,"plugins":[],"screensavers":{}})",
         "'screensavers' field must be an array when present"},
        {R"({"schema_version":1,"plugins":[)" + entry() + "," + entry() + "," + entry() + ",5]}",
         "plugin entry 3 is not an object"},
        {R"({"schema_version":1,"plugins":[)" + entry() + "," + entry() + R"(,{"id":"a","name":"b","version":"1","source_url":"u"}]})",
         "plugin entry 2 is missing one of: id, name, version, source_url, sha256"},
        {R"({"schema_version":1,"plugins":[{"id":"a","name":"b","version":"","source_url":"u","sha256":"s"}]})",
         "plugin entry 0 is missing one of: id, name, version, source_url, sha256"},
        {R"({"schema_version":1,"plugins":[{"type":"screensaver","id":"a"}]})",
         "plugin entry 0 is missing one of: id, name, version, source_url, sha256"},
        {R"({"schema_version":1,"plugins":[],"screensavers":["x"]})", "screensaver entry 0 is not an object"},
        {R"({"schema_version":1,"plugins":[)" + entry(R"(,"homepage":null)") + "]}", "invalid JSON: "},
        {R"({"schema_version":1,"plugins":[{"id":"a","name":"b","version":1,"source_url":"u","sha256":"s"}]})",
         "invalid JSON: "},
        {R"({"schema_version":1,"updated_at":5,"plugins":[]})", "invalid JSON: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The list starts with one recognisable entry, so the checks after the call can tell an
        // untouched list from one that was cleared or partly filled.
        std::vector<MarketplaceEntry> entries(1);
        entries[0].id = "kept";
        std::string updatedAt = "before", error;
        EXPECT_FALSE(MarketplaceIndex::parseIndex(c.text, entries, updatedAt, error));
        if (c.error.size() >= 2 && c.error.substr(c.error.size() - 2) == ": ") {
            EXPECT_THAT(error, StartsWith(c.error));
            // Some detail has to follow the prefix; the prefix alone is not enough.
            EXPECT_GT(error.size(), c.error.size());
        } else {
            EXPECT_EQ(error, c.error);
        }
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].id, "kept");
    }
}

TEST(MarketplaceIndexParse, ReadsEntriesInOrderWithTheirKinds) {
    // Covers fields the parser does not know, at the top level and inside an entry, which must not
    // make it fail. The type values include a valid one that contradicts its list, a number and a
    // capitalised word.
    const std::string text = R"({"schema_version":1,"updated_at":"2026-01-02","extra":true,"plugins":[)" +
                             entry(R"(,"type":"screensaver","author":"me","unknown":[1])") + "," +
                             entry(R"(,"id":"b","type":5)") + "," + entry(R"(,"id":"c","type":"Plugin")") +
                             R"(],"screensavers":[)" + entry(R"(,"id":"s","type":"plugin","homepage":"https://h")") +
                             "," + entry(R"(,"id":"t")") + "]}";
    std::vector<MarketplaceEntry> entries;
    std::string updatedAt, error;
    ASSERT_TRUE(MarketplaceIndex::parseIndex(text, entries, updatedAt, error)) << error;
    EXPECT_EQ(updatedAt, "2026-01-02");
    ASSERT_EQ(entries.size(), 5u);
    using T = MarketplaceEntry::Type;
    // Plugins come first and screensavers after them, both in document order. The list an entry
    // stands in gives its default kind, and a recognised type overrides it: cpu is listed under
    // plugins but is a screensaver, and s is the reverse. The number 5 is no usable type, so b
    // keeps the default of its list, and t has no type at all.
    const std::pair<std::string, T> expected[] = {
        {"cpu", T::Screensaver}, {"b", T::Plugin}, {"c", T::Plugin}, {"s", T::Plugin}, {"t", T::Screensaver}};
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].id, expected[i].first);
        EXPECT_EQ(entries[i].type, expected[i].second);
    }
    EXPECT_EQ(entries[0].author, "me");
    EXPECT_EQ(entries[0].sha256, "ab");
    EXPECT_EQ(entries[3].homepage, "https://h");
    // An optional field that is absent reads as an empty string and is no error.
    EXPECT_EQ(entries[1].description, "");

    // Reuses the filled variables on purpose: a successful parse replaces the entries instead of
    // adding to them, and a missing updated_at clears the earlier date.
    ASSERT_TRUE(MarketplaceIndex::parseIndex(R"({"schema_version":1,"plugins":[]})", entries, updatedAt, error));
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(updatedAt, "");
}

} // namespace
} // namespace ovrin
