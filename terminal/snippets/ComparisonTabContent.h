#pragma once

#include "connections/Snippet.h"
#include "ssh/ExecResult.h"
#include "terminal/snippets/ComparisonParse.h"
#include "terminal/tabs/ITabContent.h"

#include <cstddef>
#include <future>
#include <string>
#include <vector>

namespace lumo {
class Table;
}

namespace ovrin {

class SshTransport;

// One host a snippet is run on.
struct ComparisonTarget {
    std::string label;
    SshTransport* transport = nullptr;  // the live session's; not owned, cleared once its run has started
};

// One started run; `result` is empty once taken.
struct ComparisonRun {
    std::string label;
    std::future<ExecResult> result;
};

// What one host returned: its table, or why it has none.
struct ComparisonHostResult {
    std::string label;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    std::string error;  // empty on success
};

// The hosts' tables under one header: "Server" first, then every column name in the order it first appears.
// Each row carries its host's label in "Server", unless the host reported a column of that name itself. Hosts
// with an error add nothing.
ComparisonTable mergeHostResults(const std::vector<ComparisonHostResult>& results);

// A tab that runs one snippet over one-shot exec channels on several live sessions and shows their outputs as one
// table. Results are taken without waiting, on the UI thread, whenever the shell updates the tab; closing the tab
// drops the runs, and results that arrive afterwards are discarded.
class ComparisonTabContent final : public ITabContent {
public:
    static constexpr int kRunTimeoutMs = 15000;
    // Parsing happens on the UI thread: a host returning more than this is listed as not included instead.
    static constexpr size_t kMaxHostOutputBytes = 4u * 1024u * 1024u;

    ComparisonTabContent(Snippet snippet, std::vector<ComparisonTarget> targets, std::vector<std::string> notIncluded);
    ~ComparisonTabContent() override;
    ComparisonTabContent(const ComparisonTabContent&) = delete;
    ComparisonTabContent& operator=(const ComparisonTabContent&) = delete;

    int kind() const override { return Comparison; }
    std::string title() const override;
    std::string tabColor() const override { return {}; }
    bool hasActiveSession() const override { return false; }
    std::unique_ptr<lumo::Widget> build(TabHostContext& ctx) override;
    std::string sceneSignature() const override { return signature_; }
    void update(TabHostContext& ctx) override;
    bool hasResultsReady() const override;
    void activate() override {}
    void deactivate() override { tableWidget_ = nullptr; }

    // Takes every finished run's result without blocking; true when any was taken.
    bool pollResults();
    // "Running on 2 more host(s)…" or "5 row(s) from 2 host(s)", then the hosts left out and why.
    std::string statusText() const;

    const Snippet& snippet() const { return snippet_; }
    const std::vector<ComparisonHostResult>& results() const { return results_; }
    const ComparisonTable& table() const { return table_; }
    size_t pending() const { return pending_; }

private:
    void startRuns();
    ComparisonHostResult takeResult(ComparisonRun& run) const;

    Snippet snippet_;
    std::vector<ComparisonTarget> targets_;
    std::vector<std::string> notIncluded_;
    std::vector<ComparisonRun> runs_;
    std::vector<ComparisonHostResult> results_;
    ComparisonTable table_;
    size_t pending_ = 0;
    std::string signature_;
    // The table of the last build, valid while the shell's scene generation is the one it was built in; its sort
    // survives the rebuild a new result causes.
    lumo::Table* tableWidget_ = nullptr;
    int builtGeneration_ = -1;
    int sortColumn_ = -1;
    bool sortAscending_ = true;
};

} // namespace ovrin
