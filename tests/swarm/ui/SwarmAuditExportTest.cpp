/*
 * Checks how audit rows become CSV, JSON and table cells, and how a filter picks rows. One shared
 * set of five rows feeds the whole-output tests, so changing a row there changes the expected CSV,
 * JSON, filter indexes and table cells together. The exports are compared byte for byte, while
 * small case tables cover quoting, the formula guard and the repair of bad UTF-8. One test also
 * hands the JSON to Python's own parser, if Python is installed.
 */
#include "swarm/ui/SwarmAuditExport.h"

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

// Pins actor to alice and viaNode to m1, which is why both recur in the expected lines. The time
// text and the number are passed separately, and nothing here keeps them in step.
AuditViewRow row(std::string when, std::string action, std::string target, std::string result, std::string command,
                 std::string detail, int64_t at) {
    AuditViewRow r;
    r.when = std::move(when);
    r.actor = "alice";
    r.action = std::move(action);
    r.target = std::move(target);
    r.result = std::move(result);
    r.viaNode = "m1";
    r.command = std::move(command);
    r.detail = std::move(detail);
    r.at = at;
    return r;
}

// The rows every format test exports: a plain scale, a detail with comma, quote and line feed, a row without time,
// a command a spreadsheet would run, and stderr holding a byte that is no UTF-8.
std::vector<AuditViewRow> goldenRows() {
    // Later tests address these rows by index, so new rows belong at the end. In rows 0, 1 and 3
    // the number is the time text read as UTC, in milliseconds; the last row carries -5 to show
    // that a negative number is exported unchanged.
    return {
        row("2024-03-07 14:05:09", "scale", "shop/web", "ok", "docker service scale 'shop_web'=4 --detach", "",
            1709820309000),
        row("2024-03-07 14:06:00", "drain", "w1", "failed", "docker node update --availability drain 'x1'",
            "Error: node \"w1\" not found, sorry\nretry", 1709820360000),
        row("-", "redeploy", "api", "blocked", "", "", 0),
        row("2024-03-07 14:07:00", "alert-command", "=cmd|' /C calc'!A0", "ok", "=cmd", "-2+3", 1709820420000),
        row("2024-03-07 14:08:00", "remove", "api", "failed", "docker service rm api", "bad \xFF byte\t", -5),
    };
}

TEST(SwarmAuditExportTest, CsvIsByteExactWithQuotingAndFormulaGuard) {
    // The number in at has no CSV column. The byte 0xFF and the tab pass through as they are, and
    // neither makes the field quoted.
    const std::string expected =
        "when,actor,action,target,result,via_node,command,detail\n"
        "2024-03-07 14:05:09,alice,scale,shop/web,ok,m1,docker service scale 'shop_web'=4 --detach,\n"
        "2024-03-07 14:06:00,alice,drain,w1,failed,m1,docker node update --availability drain 'x1',"
        "\"Error: node \"\"w1\"\" not found, sorry\nretry\"\n"
        "-,alice,redeploy,api,blocked,m1,,\n"
        "2024-03-07 14:07:00,alice,alert-command,'=cmd|' /C calc'!A0,ok,m1,'=cmd,'-2+3\n"
        "2024-03-07 14:08:00,alice,remove,api,failed,m1,docker service rm api,bad \xFF byte\t\n";
    EXPECT_EQ(auditRowsToCsv(goldenRows()), expected);
    // With no rows the header line still comes out, line feed included.
    EXPECT_EQ(auditRowsToCsv({}), "when,actor,action,target,result,via_node,command,detail\n");
}

TEST(SwarmAuditExportTest, CsvQuoteAndFormulaGuardCases) {
    // A comma, a quote, a carriage return or a line feed brings on quoting; blanks at the ends do
    // not. Inner quotes are doubled.
    EXPECT_EQ(csvQuote(""), "");
    EXPECT_EQ(csvQuote(" padded "), " padded ");
    EXPECT_EQ(csvQuote("a,b"), "\"a,b\"");
    EXPECT_EQ(csvQuote("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(csvQuote("cr\rhere"), "\"cr\rhere\"");
    // The guard looks at the first character: one of these gets an apostrophe put before it. An
    // equals sign further in, as in a=b, changes nothing.
    for (const char* risky : {"=1+1", "+1", "-1", "@SUM(A1)", "\tx", "\rx"}) {
        EXPECT_EQ(csvFormulaGuard(risky), std::string("'") + risky) << risky;
    }
    EXPECT_EQ(csvFormulaGuard("a=b"), "a=b");
    EXPECT_EQ(csvFormulaGuard(""), "");
    // The guard comes first, the quoting after it, so a guarded field with a comma is still one field.
    EXPECT_EQ(csvQuote(csvFormulaGuard("=a,b")), "\"'=a,b\"");
}

TEST(SwarmAuditExportTest, JsonIsByteExactAndCarriesBadBytesAsReplacementCharacter) {
    std::vector<AuditViewRow> rows = goldenRows();
    // Drops rows 1 and 2, so the scale, alert-command and remove rows remain.
    rows.erase(rows.begin() + 1, rows.begin() + 3);
    // Keys come out in alphabetical order, at is a bare number, and no line feed follows the
    // closing brace. The formula guard belongs to CSV: here =cmd and -2+3 keep their text. The
    // byte 0xFF becomes EF BF BD, the UTF-8 form of U+FFFD.
    const std::string expected =
        "{\n"
        "  \"rows\": [\n"
        "    {\n"
        "      \"action\": \"scale\",\n"
        "      \"actor\": \"alice\",\n"
        "      \"at\": 1709820309000,\n"
        "      \"command\": \"docker service scale 'shop_web'=4 --detach\",\n"
        "      \"detail\": \"\",\n"
        "      \"result\": \"ok\",\n"
        "      \"target\": \"shop/web\",\n"
        "      \"via_node\": \"m1\",\n"
        "      \"when\": \"2024-03-07 14:05:09\"\n"
        "    },\n"
        "    {\n"
        "      \"action\": \"alert-command\",\n"
        "      \"actor\": \"alice\",\n"
        "      \"at\": 1709820420000,\n"
        "      \"command\": \"=cmd\",\n"
        "      \"detail\": \"-2+3\",\n"
        "      \"result\": \"ok\",\n"
        "      \"target\": \"=cmd|' /C calc'!A0\",\n"
        "      \"via_node\": \"m1\",\n"
        "      \"when\": \"2024-03-07 14:07:00\"\n"
        "    },\n"
        "    {\n"
        "      \"action\": \"remove\",\n"
        "      \"actor\": \"alice\",\n"
        "      \"at\": -5,\n"
        "      \"command\": \"docker service rm api\",\n"
        "      \"detail\": \"bad \xEF\xBF\xBD byte\\t\",\n"
        "      \"result\": \"failed\",\n"
        "      \"target\": \"api\",\n"
        "      \"via_node\": \"m1\",\n"
        "      \"when\": \"2024-03-07 14:08:00\"\n"
        "    }\n"
        "  ],\n"
        "  \"schema\": \"ovrin.swarm.audit/v1\"\n"
        "}";
    EXPECT_EQ(auditRowsToJson(rows), expected);
    EXPECT_EQ(auditRowsToJson({}), "{\n  \"rows\": [],\n  \"schema\": \"ovrin.swarm.audit/v1\"\n}");
}

TEST(SwarmAuditExportTest, JsonStringEscapesAndUtf8Validation) {
    // json is the expected text between the quotes of the detail value, after escaping.
    struct Case {
        const char* name;
        std::string detail;
        std::string json;
    };
    // Each byte that cannot be part of a valid sequence gets its own replacement character: the
    // cut-off E2 82 gives two, the surrogate ED A0 80 three. Strings with a NUL need the explicit
    // length, or they would end at it.
    const std::vector<Case> cases = {
        {"quote and backslash", "a\"b\\c/d", "a\\\"b\\\\c/d"},
        {"named controls", std::string("\b\f\n\r\t"), "\\b\\f\\n\\r\\t"},
        {"other controls and DEL", std::string("\x01\x1f\x7f", 3), "\\u0001\\u001f\x7f"},
        {"NUL", std::string("a\0b", 3), "a\\u0000b"},
        {"valid multi-byte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"stray continuation", "\x80", "\xEF\xBF\xBD"},
        {"truncated at end", "x\xE2\x82", "x\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        AuditViewRow r;
        r.detail = c.detail;
        const std::string json = auditRowsToJson({r});
        // detail is followed by the result key, so the comma and line feed close the match and no
        // longer value can pass.
        EXPECT_NE(json.find("\"detail\": \"" + c.json + "\",\n"), std::string::npos) << c.name << "\n" << json;
    }
}

TEST(SwarmAuditExportTest, PythonJsonToolParsesTheExportWithBadBytes) {
    // Probes for a working python3 first, so a machine without it skips the test instead of
    // failing it.
    if (test::runCommand({"python3", "-c", "pass"}) != 0) {
        GTEST_SKIP() << "python3 is not installed";
    }
    test::TempDir dir;
    std::vector<AuditViewRow> rows = goldenRows();
    AuditViewRow hostile;
    // The explicit length carries the string past its NUL byte.
    hostile.detail = std::string("\xFF\xFE\x00\x1b[31m\xC0\x80\xED\xBF\xBF\xF8", 13);
    rows.push_back(hostile);
    test::writeFile(dir / "audit.json", auditRowsToJson(rows));
    std::string output;
    EXPECT_EQ(test::runCommand({"python3", "-m", "json.tool", (dir / "audit.json").string()}, &output), 0) << output;
}

TEST(SwarmAuditExportTest, FilterMatchesExactActionResultAndCaseSensitiveText) {
    const auto rows = goldenRows();
    struct Case {
        AuditFilter filter;
        std::vector<size_t> visible;
    };
    // An empty filter field matches every row, and filled fields must all match: failed alone
    // gives rows 1 and 4, with remove added just row 4. Scale and Shop find nothing because case
    // counts.
    const std::vector<Case> cases = {
        {{}, {0, 1, 2, 3, 4}},
        {{"scale", "", ""}, {0}},
        {{"Scale", "", ""}, {}},
        {{"", "failed", ""}, {1, 4}},
        {{"remove", "failed", ""}, {4}},
        {{"", "", "api"}, {2, 4}},
        {{"", "", "shop_web"}, {0}},  // in the command only
        {{"", "", "shop/"}, {0}},     // in the target only
        {{"", "", "Shop"}, {}},
    };
    for (const auto& c : cases) {
        std::vector<size_t> visible;
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].matches(c.filter)) {
                visible.push_back(i);
            }
        }
        EXPECT_EQ(visible, c.visible) << c.filter.action << "/" << c.filter.result << "/" << c.filter.text;
    }
}

TEST(SwarmAuditExportTest, TableRowsShortenWhenAndLeaveDetailOut) {
    const auto cells = auditTableRows(goldenRows());
    ASSERT_EQ(cells.size(), 5u);
    // Seven cells, one fewer than the CSV has columns, since detail is left out. The year and its
    // dash are cut from the time.
    EXPECT_EQ(cells[0], (std::vector<std::string>{"03-07 14:05:09", "alice", "scale", "shop/web", "ok", "m1",
                                                  "docker service scale 'shop_web'=4 --detach"}));
    EXPECT_EQ(cells[2][0], "-");
    EXPECT_EQ(auditWhenCell("12345"), "12345");
    // The cut goes by position, not by digits: a dash as fifth character drops the first five, so
    // abcd-x gives x, while 12345 has no dash there and stays whole.
    EXPECT_EQ(auditWhenCell("abcd-x"), "x");
    // Columns and weights are separate lists that must stay equally long.
    EXPECT_EQ(auditColumns().size(), auditColumnWeights().size());
}

} // namespace
} // namespace ovrin
