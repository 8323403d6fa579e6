// A host's command output read as a table under every table setting, then merged with a second host's: every row
// fits its header, the header keeps its first column, and nothing is lost between parse and merge.
// run-all: -max_len=4096 -timeout=10
#include "connections/Snippet.h"
#include "fuzz/FuzzSupport.h"
#include "terminal/snippets/ComparisonParse.h"
#include "terminal/snippets/ComparisonTabContent.h"

#include <string>

namespace {

using namespace ovrin;

// The first four bytes choose the settings; the rest is the output.
Snippet settingsFrom(const uint8_t* data) {
    Snippet s;
    s.tableMode = data[0] % 3;
    s.delimiter = static_cast<char>(data[1]);
    s.hasHeader = (data[2] & 1) != 0;
    s.skipLines = static_cast<int>(data[3] % 8) - 2;
    if ((data[2] & 2) != 0) s.columns = {"Host", "Load"};
    return s;
}

void checkShape(const ComparisonTable& table, const char* what) {
    for (const auto& row : table.rows)
        if (row.size() != table.columns.size()) fuzz::fail(std::string(what) + ": a row does not fit its header");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const Snippet settings = settingsFrom(data);
    const std::string output(reinterpret_cast<const char*>(data + 4), size - 4);

    const ComparisonTable table = parseComparisonOutput(output, settings);
    checkShape(table, "parse");
    if (settings.tableMode == 0 && (!table.columns.empty() || !table.rows.empty()))
        fuzz::fail("a snippet without a table mode gave a table");
    if (!table.rows.empty() && table.columns.empty()) fuzz::fail("rows without columns");

    ComparisonHostResult first{"web1", table.columns, table.rows, {}};
    ComparisonHostResult failed{"db1", {}, {}, "exit code 3"};
    const ComparisonTable merged = mergeHostResults({first, failed, first});
    checkShape(merged, "merge");
    if (merged.columns.empty() || merged.columns.front() != "Server") fuzz::fail("the merged header lost Server");
    if (merged.rows.size() != 2 * table.rows.size()) fuzz::fail("the merge lost or invented rows");
    return 0;
}
