// One poll of a large swarm, read the way the monitor reads it: the snapshot script's output for 1,000 services and
// 200 nodes plus a task poll of 10,000 service ps rows (records shaped like docker 20.10's, from tests/data/swarm),
// timed through parseSnapshotOutput + applyTaskOutput + diffSnapshots against the previous poll, which differs in
// a few services, nodes and tasks. Beside it, the same JSON lines through nlohmann's DOM parser alone, its SAX
// parser with a handler that does nothing, and simdjson when the build found it.
//
// Usage: SwarmParseBench [runs]   (default 15; medians of the thread's CPU time are reported)

#include "swarm/engine/SwarmChangeEvents.h"
#include "swarm/engine/SwarmCollector.h"
#include "bench/BenchSupport.h"

#include <nlohmann/json.hpp>
#ifdef OVRIN_HAVE_SIMDJSON
#include <simdjson.h>
#endif

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace ovrin;
using namespace ovrin::swarm;
using Json = nlohmann::json;

namespace {

// Every service gets ten tasks and every node fifty. The counts divide evenly (10000 / 1000, 1000
// / 200), and makePoll's index arithmetic builds on that.
constexpr int kServices = 1000;
constexpr int kNodes = 200;
constexpr int kTasks = 10000;

// Each non-empty line must be one whole JSON document; a malformed one throws out of Json::parse
// and nothing here catches it. A file that can't be opened yields no lines, so it ends in the same
// exit as an empty file.
std::vector<Json> fixtureLines(const std::string& name) {
    std::ifstream in(std::string(OVRIN_BENCH_SOURCE_DIR) + "/tests/data/swarm/" + name);
    std::vector<Json> out;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) out.push_back(Json::parse(line));
    }
    if (out.empty()) {
        std::fprintf(stderr, "missing fixture %s\n", name.c_str());
        std::exit(1);
    }
    return out;
}

// Pads the number to seven digits, so id("svc", 42) gives "svc0000042v0q8x1m2k3z9". Both polls
// leave variant at 0, which gives the same object the same ID in each. The longest result with the
// kinds used here is 23 characters, within the buffer.
std::string id(const char* kind, int i, int variant = 0) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s%07dv%dq8x1m2k3z9", kind, i, variant);
    return buffer;
}

struct Poll {
    std::string snapshotOutput;
    std::string taskOutput;
    std::vector<std::string> jsonLines;  // every JSON document of both outputs, for the baselines
};

// `changed` moves a few things as a real second poll would: a scale, a re-image, a drained node, failed tasks.
Poll makePoll(bool changed) {
    const std::vector<Json> infos = fixtureLines("info-manager.json");
    // Templates 0 and 1 of both the nodes and the services are read below, so each of these two
    // fixtures needs at least two documents.
    const std::vector<Json> nodeTemplates = fixtureLines("node-inspect.json");
    const std::vector<Json> serviceTemplates = fixtureLines("service-inspect.json");
    const std::vector<Json> rowTemplates = fixtureLines("service-ps.json");
    Poll poll;
    std::string info = infos[0].dump();
    std::string nodes, services;
    for (int i = 0; i < kNodes; ++i) {
        Json node = nodeTemplates[i == 0 ? 0 : 1];
        node["ID"] = id("node", i);
        node["Description"]["Hostname"] = "node-" + std::to_string(i);
        // Hits nodes 7, 57, 107 and 157.
        if (changed && i % 50 == 7) node["Spec"]["Availability"] = "drain";
        const std::string line = node.dump();
        nodes += line + "\n";
        poll.jsonLines.push_back(line);
    }
    for (int i = 0; i < kServices; ++i) {
        Json service = serviceTemplates[static_cast<std::size_t>(i) % 2];
        service["ID"] = id("svc", i);
        service["Spec"]["Name"] = "svc_" + std::to_string(i);
        // Hits ten services: 3, 103, up to 903. They are all odd, so they all come from the second
        // template, which is the one that has to suit a replica count.
        if (changed && i % 100 == 3) service["Spec"]["Mode"]["Replicated"]["Replicas"] = 5;
        // Hits services 11, 261, 511 and 761, none of which is also scaled above, so each changed
        // service differs in one way only.
        if (changed && i % 250 == 11) service["Spec"]["TaskTemplate"]["ContainerSpec"]["Image"] = "busybox:1.36";
        const std::string line = service.dump();
        services += line + "\n";
        poll.jsonLines.push_back(line);
    }
    for (int i = 0; i < kTasks; ++i) {
        Json row = rowTemplates[0];
        // Task 2345 becomes "svc_345.3" on node-145. As 1000 is a multiple of 200, all ten tasks
        // of a service land on the same node.
        const int service = i % kServices;
        row["ID"] = id("task", i);
        row["Name"] = "svc_" + std::to_string(service) + "." + std::to_string(i / kServices + 1);
        row["Node"] = "node-" + std::to_string(i % kNodes);
        // Hits 20 tasks, 9, 509, up to 9509, which are all ten tasks of svc_9 and all ten of
        // svc_509. The row's other fields stay as in the template.
        if (changed && i % 500 == 9) {
            row["CurrentState"] = "Failed 3 seconds ago";
            row["Error"] = "task: non-zero exit (1)";
        }
        const std::string line = row.dump();
        poll.taskOutput += line + "\n";
        poll.jsonLines.push_back(line);
    }
    poll.jsonLines.push_back(info);
    // Each marker stands on a line of its own, with a blank line before it because the section
    // above already ends in a newline.
    poll.snapshotOutput = "\n<<<OVRIN:INFO>>>\n" + info + "\n\n<<<OVRIN:NODES>>>\n" + nodes +
                          "\n<<<OVRIN:SERVICES>>>\n" + services + "\n<<<OVRIN:END>>>\n";
    return poll;
}

// Returning true tells the parser to go on, so it reads the whole document while no values are
// stored; parse_error returns false to stop.
struct NullSax : nlohmann::json_sax<Json> {
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};


// The thread's CPU time, not the wall clock: a machine busy with builds stretches wall times by whole factors.
template <typename Run>
double medianMs(int runs, Run&& run) {
    // One sample is taken per run; main passes at least 1, so the median always has data.
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double start = bench::threadCpuMs();
        run();
        times.push_back(bench::threadCpuMs() - start);
    }
    return bench::median(times);
}

} // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number, so such an argument, like zero or a negative one,
    // means a single run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const Poll previousPoll = makePoll(false);
    const Poll poll = makePoll(true);
    const std::size_t bytes = poll.snapshotOutput.size() + poll.taskOutput.size();

    // Built once, outside the timing: the runs pay for the diff against this poll but not for
    // parsing it.
    SwarmSnapshot previous = parseSnapshotOutput(previousPoll.snapshotOutput);
    applyTaskOutput(previous, previousPoll.taskOutput);
    std::size_t events = 0;
    SnapshotStatus status = SnapshotStatus::Failed;
    std::size_t tasks = 0;
    // Each run starts from a fresh snapshot, since the task rows are added to it in place. Its
    // destruction at the end of the lambda is timed too.
    const double ours = medianMs(runs, [&] {
        SwarmSnapshot next = parseSnapshotOutput(poll.snapshotOutput);
        applyTaskOutput(next, poll.taskOutput);
        events = diffSnapshots(previous, next).size();
        status = next.status;
        tasks = next.tasks.size();
    });
    // Times of a partly parsed poll would mean nothing, so the last run must have come out Ok with
    // all 10,000 tasks.
    if (status != SnapshotStatus::Ok || tasks != static_cast<std::size_t>(kTasks)) {
        std::fprintf(stderr, "the poll did not parse fully (status %d, %zu tasks)\n", static_cast<int>(status), tasks);
        return 1;
    }

    std::size_t objects = 0;
    const double dom = medianMs(runs, [&] {
        // Reset per run, so the printed figure is one pass: 200 nodes, 1,000 services, 10,000 rows
        // and the info, 11,201 in all.
        objects = 0;
        // With exceptions off, a bad document gives a discarded value, which is no object, and the
        // count falls short instead of the bench ending.
        for (const std::string& line : poll.jsonLines) objects += Json::parse(line, nullptr, false).is_object();
    });
    const double sax = medianMs(runs, [&] {
        for (const std::string& line : poll.jsonLines) {
            NullSax handler;
            Json::sax_parse(line, &handler);
        }
    });

    std::printf("swarm poll: %d services, %d nodes, %d task rows, %.2f MB, %zu change events, %zu objects\n",
                kServices, kNodes, kTasks, static_cast<double>(bytes) / 1e6, events, objects);
    std::printf("%-46s %9s %8s\n", ("median of " + std::to_string(runs) + " runs").c_str(), "ms", "ratio");
    std::printf("%-46s %9.2f %8s\n", "parse + task rows + diff (ours)", ours, "1.00");
    // Ratios are relative to ours: above 1 the baseline is slower than the full poll, below 1
    // faster.
    std::printf("%-46s %9.2f %8.2f\n", "nlohmann DOM parse alone", dom, dom / ours);
    std::printf("%-46s %9.2f %8.2f\n", "nlohmann SAX, do-nothing handler", sax, sax / ours);
#ifdef OVRIN_HAVE_SIMDJSON
    std::string ndjson;
    for (const std::string& line : poll.jsonLines) ndjson += line + "\n";
    // The parser may read past the end of the text, hence the padded copy. It is made before the
    // timing, and the parser is shared by the runs so that its buffers are reused.
    const simdjson::padded_string padded(ndjson);
    simdjson::dom::parser parser;
    std::size_t documents = 0;
    const double simd = medianMs(runs, [&] {
        documents = 0;
        simdjson::dom::document_stream stream;
        if (parser.parse_many(padded).get(stream)) return;
        // parse_many parses as the stream is walked, so this loop is where the documents are
        // actually parsed. The count can be held against the objects printed above.
        for (auto document : stream) documents += document.is_object();
    });
    std::printf("%-46s %9.2f %8.2f   (%zu documents)\n", "simdjson 3 DOM parse_many", simd, simd / ours, documents);
#else
    std::printf("simdjson: not found by the build (Debian package libsimdjson-dev)\n");
#endif
    // The goal is only reported; missing it leaves the exit code at 0.
    std::printf("goal for ours: <= 50 ms: %s\n", ours <= 50.0 ? "met" : "NOT met");
    return 0;
}
