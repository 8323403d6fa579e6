/*
 * Checks the text handling around a plug-in's id, name and origin: filling templates, escaping
 * names for Lua strings, rewriting an id in a script, and storing the source record beside a
 * package. Filled templates go through the real loader, so a badly escaped name shows up as a
 * failed load or a changed name. Source records are first parsed from plain text, then written and
 * read as files, where missing, linked and oversized files come into play. The tests share no
 * state and can run in any order.
 */
#include "plugins/catalogue/PluginTemplates.h"

#include "plugins/runtime/PluginLoader.h"
#include "plugins/runtime/SourceRecord.h"

#include "tests/support/CapturedLog.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;
using ::testing::HasSubstr;

// getenv gives null when the variable is unset, and a path must not be built from null. The
// fallback is relative, so it finds the templates only when the tests run from the source root.
fs::path templatesDir() {
    const char* source = std::getenv("OVRIN_SOURCE_DIR");
    return fs::path(source ? source : ".") / "assets" / "plugin-templates";
}

TEST(PluginTemplates, EveryShippedTemplateLoadsWithTheChosenIdAndAnyName) {
    // Names a user may type that break a Lua string written raw, and one that holds a placeholder itself.
    const std::string names[] = {"Disk \"root\"", "C:\\temp\\", "two\nlines\r\n", "tab\there \x01 bell\x07",
                                 "caf\xc3\xa9 'quoted'", "__PLUGIN_NAME__ and __PLUGIN_ID__", "ends in \\"};
    TempDir dir{"ovrin-templates"};
    for (const char* kind : {"snapshot.lua", "timeseries.lua", "log.lua", "table.lua"}) {
        const std::string text = readFile(templatesDir() / kind);
        // Stops early when the template could not be read or has lost its placeholder; filling it
        // would then prove nothing.
        ASSERT_THAT(text, HasSubstr("__PLUGIN_ID__")) << kind;
        for (const std::string& name : names) {
            SCOPED_TRACE(std::string(kind) + " / " + name);
            const fs::path folder = dir.path() / "my-plugin";
            fs::create_directories(folder);
            writeFile(folder / "plugin.lua", fillPluginTemplate(text, "my-plugin", name));
            // A new loader for each name, so that failures().front() belongs to this load and not
            // to an earlier one.
            PluginLoader loader(dir.path().string());
            const auto metadata = loader.loadPlugin(folder.string());
            ASSERT_TRUE(metadata.has_value()) << (loader.failures().empty() ? "" : loader.failures().front().error);
            EXPECT_EQ(metadata->id, "my-plugin");
            // Equal byte for byte: what the escaping adds, Lua's own string reading has to take
            // away again.
            EXPECT_EQ(metadata->name, name);
        }
    }
}

TEST(PluginTemplates, PlaceholdersAreReplacedEverywhereAndNeverExpandedTwice) {
    EXPECT_EQ(fillPluginTemplate("id=\"__PLUGIN_ID__\" x=\"__PLUGIN_ID__\" n=\"__PLUGIN_NAME__\"", "cpu2",
                                 "__PLUGIN_NAME__"),
              "id=\"cpu2\" x=\"cpu2\" n=\"__PLUGIN_NAME__\"");
    // Replacing the name first and the id in a second pass over the result would give n="x" here;
    // inserted text must not be searched again.
    EXPECT_EQ(fillPluginTemplate("n=\"__PLUGIN_NAME__\"", "x", "__PLUGIN_ID__"), "n=\"__PLUGIN_ID__\"");
    EXPECT_EQ(fillPluginTemplate("n=\"__PLUGIN_NAME__\"", "x", "a\"b\\c\nd"), "n=\"a\\\"b\\\\c\\nd\"");
    // Lua reads up to three decimal digits after a backslash, so an unpadded \19 would be the
    // single byte 19; \001 keeps the 9 apart. The C++ literal is split for the same reason, since
    // \x019 would be read as one escape.
    EXPECT_EQ(luaStringEscape(std::string("\x01" "9", 2)), "\\0019");
    EXPECT_EQ(luaStringEscape("plain text"), "plain text");
}

// The rewrite works on the caller's string in place, and when it returns false the string has to
// be unchanged.
TEST(PluginTemplates, RewritePluginIdChangesTheFirstDoubleQuotedAssignment) {
    struct Case {
        const char* what;
        std::string script;
        bool replaced;
        std::string after;
    };
    // A match is the whole word id, one equals sign with optional blanks or line ends around it,
    // and exactly the old id in double quotes. The first match wins, and a different value is
    // passed over: with id = "other" ahead of id = "old", only the second becomes "new". In
    // plugin_id, ids and valid the letters are there but not the word.
    const Case cases[] = {
        {"no blanks", "plugin={id=\"old\",name=\"x\"}", true, "plugin={id=\"new\",name=\"x\"}"},
        {"blanks and newline", "plugin = {\n  id =\n \"old\",\n}", true, "plugin = {\n  id =\n \"new\",\n}"},
        {"single quotes", "plugin = { id = 'old' }", false, "plugin = { id = 'old' }"},
        {"comment first", "-- id = \"old\"\nplugin = { id = \"old\" }", true,
         "-- id = \"new\"\nplugin = { id = \"old\" }"},
        {"other value first", "x = { id = \"other\" }\nplugin = { id = \"old\" }", true,
         "x = { id = \"other\" }\nplugin = { id = \"new\" }"},
        {"inside words", "plugin_id = \"old\"\nids = \"old\"\nvalid = \"old\"", false,
         "plugin_id = \"old\"\nids = \"old\"\nvalid = \"old\""},
        {"comparison", "if id == \"old\" then end", false, "if id == \"old\" then end"},
        {"unclosed quote", "id = \"old", false, "id = \"old"},
        {"at the end", "x = id", false, "x = id"},
        {"prefix only", "id = \"oldest\"", false, "id = \"oldest\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy, because the rewrite changes its argument and the table is const.
        std::string script = c.script;
        EXPECT_EQ(rewritePluginId(script, "old", "new"), c.replaced);
        EXPECT_EQ(script, c.after);
    }
}

TEST(SourceRecords, ParsingTakesStringsAndRefusesAnythingElse) {
    struct Case {
        std::string text;
        bool ok;
        std::string url;
        std::string sha;
        std::string version;
        // A plugin_version of the wrong type is only flagged and the record still parses, while a
        // wrong type in source_url or sha256 refuses the whole record.
        bool versionMalformed = false;
    };
    const Case cases[] = {
        {R"({"source_url":"https://h/p.zip","sha256":"ab","plugin_version":"1.2.0","installed_at":"x"})", true,
         "https://h/p.zip", "ab", "1.2.0"},
        {R"({"source_url":"https://h/p.zip"})", true, "https://h/p.zip", "", ""},
        {R"({})", true, "", "", ""},
        {R"({"source_url":"u","plugin_version":3})", true, "u", "", "", true},
        {R"({"source_url":5})", false, "", "", ""},
        {R"({"source_url":"u","sha256":null})", false, "", "", ""},
        {R"(["source_url"])", false, "", "", ""},
        {R"({"source_url":"u")", false, "", "", ""},
        {"", false, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Fresh for each case, since the fields are compared after a refusal too. With a good
        // source_url and a null sha256 the URL must still come out empty, so nothing is handed
        // over from a record that fails later on.
        SourceRecordFields f;
        std::string error;
        EXPECT_EQ(parseSourceJson(c.text, f, error), c.ok);
        EXPECT_EQ(f.sourceUrl, c.url);
        EXPECT_EQ(f.sha256, c.sha);
        EXPECT_EQ(f.pluginVersion, c.version);
        EXPECT_EQ(f.pluginVersionMalformed, c.versionMalformed);
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST(SourceRecords, ReadingTracksOnlyRecordsThatNameASource) {
    TempDir dir{"ovrin-source"};
    test::CapturedLog log;
    const fs::path folder = dir.path() / "pkg";
    fs::create_directories(folder);
    SourceRecordFields f;
    EXPECT_FALSE(readSourceJson(folder.string(), f)) << "no record";

    std::string error;
    ASSERT_TRUE(writeSourceJson(folder.string(), "https://h/p.zip?x=1", "", "2.0.0", error)) << error;
    EXPECT_TRUE(readSourceJson(folder.string(), f));
    EXPECT_EQ(f.sourceUrl, "https://h/p.zip?x=1");
    EXPECT_EQ(f.sha256, "");
    EXPECT_EQ(f.pluginVersion, "2.0.0");

    ASSERT_TRUE(writeSourceJson(folder.string(), "", "ab", "1", error));
    EXPECT_FALSE(readSourceJson(folder.string(), f)) << "an empty source URL is not tracked";
    // A missing record and one with an empty URL are ordinary states, so neither may be logged as
    // malformed.
    EXPECT_EQ(log.text().find("malformed"), std::string::npos);

    writeFile(folder / "source.json", "{\"source_url\": ");
    EXPECT_FALSE(readSourceJson(folder.string(), f));
    EXPECT_THAT(log.text(), HasSubstr("PluginUpdateChecker: malformed source.json at " +
                                      (folder / "source.json").string() + ": "));

    // A link in place of the record is not followed.
    const fs::path other = dir.path() / "other";
    fs::create_directories(other);
    ASSERT_TRUE(writeSourceJson(other.string(), "https://h/q.zip", "", "1", error));
    fs::remove(folder / "source.json");
    // The link leads to a valid record, so the refusal can only come from the link itself.
    fs::create_symlink(other / "source.json", folder / "source.json");
    EXPECT_FALSE(readSourceJson(folder.string(), f));

    // Far more than a record ever holds is refused, not read whole.
    fs::remove(folder / "source.json");
    // Well-formed JSON with a usable source URL, so its size of just over 100,000 bytes is the
    // only reason left to refuse it.
    writeFile(folder / "source.json", "{\"source_url\":\"https://h/p.zip\",\"pad\":\"" + std::string(100000, 'x') + "\"}");
    EXPECT_FALSE(readSourceJson(folder.string(), f));
}

} // namespace
} // namespace ovrin
