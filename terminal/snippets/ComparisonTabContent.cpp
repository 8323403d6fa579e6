/*
 * Runs one snippet on several hosts at once and merges whatever has come back into one table. The
 * constructor starts the runs and keeps their futures; update then has pollResults move finished
 * results into results_ and rebuild table_ from all of them, after which signature_ gets a new
 * value. build draws from this stored state and does not wait for any host. The user's sort lives
 * in the table widget, so update copies it out before a rebuild and build puts it back.
 */
#include "terminal/snippets/ComparisonTabContent.h"

#include "app/platform/LogEscape.h"
#include "lumo/Box.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/Table.h"
#include "ssh/SshTransport.h"
#include "terminal/tabs/TabHostContext.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <unordered_map>

namespace ovrin {

namespace {

constexpr float kRowHeight = 28;
// Limits for the width tableColumns derives from a column's longest text in bytes: 3 bytes give 6,
// 40 bytes give 24, so one long cell can't crowd out the other columns.
constexpr size_t kMinColumnWeight = 6;
constexpr size_t kMaxColumnWeight = 24;

// The merged column each of a host's columns lands in.
std::vector<size_t> placeColumns(const std::vector<std::string>& hostColumns,
                                 const std::unordered_map<std::string, size_t>& merged) {
    // at() throws for an unknown name, so mergeHostResults must have entered all of this host's
    // columns before it asks for their places.
    std::vector<size_t> out;
    out.reserve(hostColumns.size());
    for (const auto& name : hostColumns) out.push_back(merged.at(name));
    return out;
}

std::vector<lumo::Table::Column> tableColumns(const ComparisonTable& table) {
    std::vector<lumo::Table::Column> out;
    out.reserve(table.columns.size());
    for (size_t c = 0; c < table.columns.size(); ++c) {
        size_t longest = table.columns[c].size();
        for (const auto& row : table.rows)
            if (c < row.size()) longest = std::max(longest, row[c].size());
        out.push_back({table.columns[c], static_cast<float>(std::clamp(longest, kMinColumnWeight, kMaxColumnWeight))});
    }
    return out;
}

} // namespace

ComparisonTable mergeHostResults(const std::vector<ComparisonHostResult>& results) {
    ComparisonTable table;
    table.columns.push_back("Server");
    std::unordered_map<std::string, size_t> index{{"Server", 0}};
    for (const auto& host : results) {
        if (!host.error.empty()) continue;
        // emplace fails for a name already entered, so hosts that share a column share its index.
        // A new name gets the current column count, which is the position push_back then fills.
        for (const auto& name : host.columns)
            if (index.emplace(name, table.columns.size()).second) table.columns.push_back(name);
    }
    // A second pass, since a row's full width is known only after all columns are collected. If
    // one host has "Disk" and "Used" and the next "Used" and "Free", the columns are Server, Disk,
    // Used, Free; the second host's cells go to 2 and 3, and its "Disk" cell stays empty.
    for (const auto& host : results) {
        if (!host.error.empty()) continue;
        const std::vector<size_t> place = placeColumns(host.columns, index);
        for (const auto& row : host.rows) {
            std::vector<std::string> merged(table.columns.size());
            // Has to come before the host's own cells, which may overwrite it.
            merged[0] = host.label;
            const size_t n = std::min(row.size(), place.size());
            for (size_t i = 0; i < n; ++i) merged[place[i]] = row[i];
            table.rows.push_back(std::move(merged));
        }
    }
    return table;
}

// Merging the still empty results gives a table with just the "Server" column, so there is a
// header to show before the first host answers. The runs start last, once the snippet and the
// targets are in their members.
ComparisonTabContent::ComparisonTabContent(Snippet snippet, std::vector<ComparisonTarget> targets,
                                           std::vector<std::string> notIncluded)
    : snippet_(std::move(snippet)), targets_(std::move(targets)), notIncluded_(std::move(notIncluded)) {
    table_ = mergeHostResults(results_);
    startRuns();
}

// The futures go with the runs; each transport still fulfils its promise, into a state no one reads.
ComparisonTabContent::~ComparisonTabContent() = default;

std::string ComparisonTabContent::title() const { return snippet_.name.empty() ? "Comparison" : snippet_.name; }

void ComparisonTabContent::startRuns() {
    for (auto& target : targets_) {
        if (!target.transport) continue;
        // The command as stored: a script's own line breaks and trailing blanks are the user's.
        runs_.push_back({target.label, target.transport->exec(snippet_.command, kRunTimeoutMs)});
        // The session may close while the tab stays open; from here on only the future speaks for it.
        target.transport = nullptr;
    }
    // Targets without a transport got no run, so they are not waited for.
    pending_ = runs_.size();
    spdlog::info("Comparison: running snippet \"{}\" on {} host(s)", escapeForLog(snippet_.name), pending_);
}

// Makes the same test as pollResults but takes nothing, so calling it repeatedly changes no state.
// valid() has to come first, because wait_for needs a future whose result has not been taken yet.
bool ComparisonTabContent::hasResultsReady() const {
    for (const ComparisonRun& run : runs_)
        if (run.result.valid() && run.result.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            return true;
    return false;
}

// Turns a failure into text in `error`, so that one host's failed run or an exception from its
// future does not keep the others from being shown. get() leaves the future invalid even when it
// throws, which is what stops pollResults from taking the same run twice. The size is checked
// before parsing, as parsing is the costly step.
ComparisonHostResult ComparisonTabContent::takeResult(ComparisonRun& run) const {
    ComparisonHostResult host;
    host.label = run.label;
    try {
        ExecResult result = run.result.get();
        if (!result.ok) {
            host.error = !result.error.empty() ? result.error : "exit code " + std::to_string(result.exitCode);
        } else if (result.output.size() > kMaxHostOutputBytes) {
            host.error = "output too large";
        } else {
            ComparisonTable parsed = parseComparisonOutput(result.output, snippet_);
            host.columns = std::move(parsed.columns);
            host.rows = std::move(parsed.rows);
        }
    } catch (const std::exception& e) {
        host.error = e.what();
    }
    return host;
}

bool ComparisonTabContent::pollResults() {
    bool changed = false;
    for (auto& run : runs_) {
        if (!run.result.valid()) continue;
        if (run.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) continue;
        ComparisonHostResult host = takeResult(run);
        if (!host.error.empty()) spdlog::warn("Comparison: {} — {}", escapeForLog(host.label),
                                              escapeForLog(host.error));
        // Results are appended as they are taken and not reordered later, so columns already in
        // the table keep their index when further hosts add new ones. A saved sortColumn_
        // therefore still means the same column after the next merge.
        results_.push_back(std::move(host));
        if (pending_ > 0) --pending_;
        changed = true;
    }
    if (!changed) return false;
    table_ = mergeHostResults(results_);
    if (pending_ == 0)
        spdlog::info("Comparison: snippet \"{}\" finished — {} row(s) from {} host(s)", escapeForLog(snippet_.name),
                     table_.rows.size(), results_.size());
    return true;
}

std::string ComparisonTabContent::statusText() const {
    std::string text;
    if (pending_ > 0)
        text = "Running on " + std::to_string(pending_) + " more host(s)…";
    else
        text = std::to_string(table_.rows.size()) + " row(s) from " + std::to_string(results_.size()) + " host(s)";
    std::string left;
    auto add = [&left](const std::string& item) { left += (left.empty() ? "" : ", ") + item; };
    for (const auto& host : results_)
        if (!host.error.empty()) add(host.label + " (" + host.error + ")");
    for (const auto& label : notIncluded_) add(label + " (no live session)");
    if (!left.empty()) text += "  •  not included: " + left;
    return text;
}

void ComparisonTabContent::update(TabHostContext& ctx) {
    if (!pollResults()) return;
    // The generation must be compared before the pointer is used: once the scene has been built
    // anew, the widget may be gone.
    if (tableWidget_ && ctx.generation == builtGeneration_) {
        sortColumn_ = tableWidget_->sortColumn;
        sortAscending_ = tableWidget_->sortAscending;
    }
    // The result count grows with each host taken, so the signature changes even when a failed
    // host leaves the table as it was. Two results with 5 rows and 4 columns give "cmp:2:5:4".
    signature_ = "cmp:" + std::to_string(results_.size()) + ":" + std::to_string(table_.rows.size()) + ":" +
                 std::to_string(table_.columns.size());
}

std::unique_ptr<lumo::Widget> ComparisonTabContent::build(TabHostContext& ctx) {
    auto root = lumo::makeBox();
    root->flex = 1;
    root->setPadding(16);
    root->gap = 10;

    auto* heading = lumo::addBox(*root);
    heading->direction = lumo::Box::Row;
    heading->crossAlign = lumo::Box::Center;
    heading->gap = 10;
    lumo::addLabel(*heading, title(), 1.5f);
    lumo::addLabel(*heading, snippet_.command, 1.05f)->colorKey = "textDim";

    lumo::addParagraph(*root, statusText(), 1.1f)->colorKey = "textDim";

    auto table = std::make_unique<lumo::Table>();
    table->flex = 1;
    table->rowHeight = kRowHeight;
    table->columns = tableColumns(table_);
    table->rows = table_.rows;
    if (sortColumn_ >= 0 && static_cast<size_t>(sortColumn_) < table->columns.size()) {
        table->sortColumn = sortColumn_;
        table->sortAscending = sortAscending_;
    }
    // Read before the move below hands the widget to `root`; from then on this pointer owns
    // nothing.
    tableWidget_ = table.get();
    builtGeneration_ = ctx.generation;
    root->addChild(std::move(table));
    return root;
}

} // namespace ovrin
