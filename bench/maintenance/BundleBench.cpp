// The cost of a support bundle on the UI thread, beside the way it used to be built.
//
// A configuration folder holds a 10 MiB log: ordinary log lines with the secrets and names the redaction replaces,
// and every 40th line a long one (10 to 40 KB: a server's JSON reply, a token blob). The tail of 200 lines so holds
// five long lines, about 125 KB.
//
//   BM_Bundle           buildDiagnosticsBundle for the folder (tail read from the file's end, redacted)
//   BM_RedactTail/1     redactSensitive over the same tail, already in memory
//   BM_RedactTail/0     redactSensitive over 200 ordinary lines (no long line): what a tail usually is
//   BM_OldBundleRegex   the old way: every line of the log read, the last 200 kept, joined, then the fifteen
//                       rules as std::regex (ECMAScript, optimize, icase where the rule says)
//   BM_OldRedactTail/N  those std::regex rules over the same two tails
//
// std::regex's executor recurses once per character a repetition takes, so it overflows the stack from lines of
// about 40 KB, and its lazy and open-ended rules are quadratic in a line's length (seconds for one 10 KB word).
// The old-way benches therefore get each line cut to kOldWayLineCut bytes first: their figures are a lower bound
// of what the old way costs on this log.
#include "maintenance/DiagnosticsBundle.h"
#include "maintenance/Redaction.h"

#include <benchmark/benchmark.h>

#include <spdlog/spdlog.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr size_t kLogBytes = 10u << 20;
constexpr int kTailLines = 200;
constexpr int kLongLineEvery = 40;
constexpr size_t kOldWayLineCut = 4096;

std::string timestamp(std::mt19937& rng) {
    char text[64];
    std::snprintf(text, sizeof text, "[2026-12-16 %02u:%02u:%02u.%03u] ", static_cast<unsigned>(rng() % 24),
                  static_cast<unsigned>(rng() % 60), static_cast<unsigned>(rng() % 60),
                  static_cast<unsigned>(rng() % 1000));
    return text;
}

std::string ordinaryLine(std::mt19937& rng) {
    const unsigned n = rng() % 250;
    switch (rng() % 8) {
    case 0:
        return "[info] SshSession: Connecting to deploy@web" + std::to_string(n) +
               ".example.com:22 with key /home/ann/.ssh/id_ed25519";
    case 1:
        return "[debug] SftpBrowser: listed /var/www/html/releases/" + std::to_string(n) + " (312 entries) in 41 ms";
    case 2:
        return "[info] TunnelManager: started local 127.0.0.1:5432 -> 10.0.3." + std::to_string(n) + ":5432";
    case 3:
        return "[warning] S3Client: GET https://bucket.s3.amazonaws.com/backups/db.tar.gz?X-Amz-Credential="
               "AKIAIOSFODNN7EXAMPLE%2F20261216%2Feu-west-1&X-Amz-Signature=0f1e2d returned 403";
    case 4:
        return "[info] KeyManager: agent at /tmp/ssh-XXXXk3j2/agent." + std::to_string(n) +
               " offers SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8";
    case 5:
        return "[debug] PluginRuntime: webhook https://hooks.slack.com/services/T000/B000/XXXX answered 200";
    case 6:
        return "[error] Connections: profile " + std::to_string(n) + " password=hunter2 rejected by the server";
    default:
        return "[info] Swarm: service web_" + std::to_string(n) + " converged, 3/3 tasks running, digest "
               "d41d8cd98f00b204e9800998ecf8427e";
    }
}

std::string longLine(std::mt19937& rng) {
    const size_t size = 10'000 + rng() % 30'000;
    std::string line;
    if (rng() % 2) {
        line = "[debug] SwarmMonitor: /services answered [";
        for (unsigned i = 0; line.size() < size; ++i)
            line += "{\"ID\":\"svc" + std::to_string(i) + "\",\"Spec\":{\"Name\":\"web_" + std::to_string(i) +
                    "\",\"Image\":\"registry.example.com/web:1.4\",\"Mounts\":[\"/srv/data/" + std::to_string(i) +
                    "\"],\"Endpoint\":\"10.0.9." + std::to_string(i % 250) + "\"}},";
        line += "]";
    } else {
        line = "[debug] HttpClient: response body ";
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        while (line.size() < size) line += alphabet[rng() % 64];
    }
    return line;
}

struct Folder {
    fs::path root;
    std::string tail;          // the last kTailLines lines, each with its line feed
    std::string ordinaryTail;  // as many ordinary lines: what a tail usually is

    Folder() {
        spdlog::set_level(spdlog::level::warn);
        root = fs::temp_directory_path() / ("ovrin-bundle-bench-" + std::to_string(::getpid()));
        fs::create_directories(root / "logs");
        std::ofstream(root / "settings.json") << R"({"terminal.font_size": 13, "ui.theme": "dark"})";
        std::ofstream log(root / "logs" / "ovrin.log", std::ios::binary);
        std::mt19937 rng(42);
        std::deque<std::string> last;
        size_t written = 0;
        for (int i = 1; written < kLogBytes; ++i) {
            std::string line = timestamp(rng) + (i % kLongLineEvery == 0 ? longLine(rng) : ordinaryLine(rng));
            written += line.size() + 1;
            log << line << '\n';
            last.push_back(std::move(line));
            if (last.size() > static_cast<size_t>(kTailLines)) last.pop_front();
        }
        for (const std::string& line : last) tail += line + "\n";
        for (int i = 0; i < kTailLines; ++i) ordinaryTail += timestamp(rng) + ordinaryLine(rng) + "\n";
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Folder& folder() {
    static Folder f;
    return f;
}

// The fifteen rules as they were: std::regex, ECMAScript, compiled once with "optimize".
struct OldRule {
    std::regex expression;
    const char* replacement;
};

const std::vector<OldRule>& oldRules() {
    using std::regex_constants::ECMAScript;
    using std::regex_constants::icase;
    using std::regex_constants::optimize;
    const auto cs = ECMAScript | optimize;
    const auto ci = ECMAScript | optimize | icase;
    static const std::vector<OldRule> rules = {
        {std::regex(R"((?:password|passphrase|token|secret)\s*[=:]\s*\S+)", ci), "[REDACTED-SECRET]"},
        {std::regex(R"((?:(?:aws[_-]?)?(?:secret[_-]?)?access[_ -]?key(?:[_ -]?id)?|(?:x-amz-)?(?:credential|)"
                    R"(signature)|x-amz-security-token)\s*[=:]\s*\S+)",
                    ci),
         "[REDACTED-S3-CREDENTIAL]"},
        {std::regex(R"(\b(?:AKIA|ASIA|AGPA|AIDA|AROA|AIPA|ANPA|ANVA)[A-Z0-9]{16}\b)", cs), "[REDACTED-S3-KEY-ID]"},
        {std::regex(R"([a-zA-Z0-9._-]+@[a-zA-Z0-9.-]+)", cs), "[REDACTED-USER]@[REDACTED-HOST]"},
        {std::regex(R"(/(home|Users)/[^\s/]+)", cs), "/$1/[REDACTED-USER]"},
        {std::regex(R"(C:\\Users\\[^\s\\]+)", ci), R"(C:\Users\[REDACTED-USER])"},
        {std::regex(R"(\b\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}\b)", cs), "[REDACTED-IP]"},
        {std::regex(R"([^\s'"]*\bGroup Containers/2BUA8C4S2C\.com\.1password/t/agent\.sock)", cs),
         "[REDACTED-AGENT-SOCK]"},
        {std::regex(R"(/tmp/ssh-[A-Za-z0-9]+/agent\.\d+)", cs), "[REDACTED-AGENT-SOCK]"},
        {std::regex(R"(/[^\n\r'"]+?\.sock\b)", cs), "[REDACTED-AGENT-SOCK]"},
        {std::regex(R"(\\\\\.\\pipe\\[^\s'"]+)", cs), "[REDACTED-AGENT-PIPE]"},
        {std::regex(R"(SHA256:[A-Za-z0-9+/]+=*)", cs), "[REDACTED-FP]"},
        {std::regex(R"(\b[a-f0-9]{32}\b)", cs), "[REDACTED-FP]"},
        {std::regex(R"((https?://hooks\.slack\.com)/\S*)", ci), "$1/[REDACTED-WEBHOOK]"},
        {std::regex(R"((https?://(?:[a-z0-9-]+\.)?(?:discord\.com|discordapp\.com))/api/webhooks/\S*)", ci),
         "$1/api/webhooks/[REDACTED-WEBHOOK]"},
    };
    return rules;
}

std::string oldRedact(std::string text) {
    for (const OldRule& rule : oldRules()) text = std::regex_replace(text, rule.expression, rule.replacement);
    return text;
}

std::string cutLines(const std::string& text) {
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t feed = text.find('\n', start);
        const size_t end = feed == std::string::npos ? text.size() : feed;
        out.append(text, start, std::min(end - start, kOldWayLineCut));
        out += '\n';
        start = end + 1;
    }
    return out;
}

// The old tail: every line read, the last 200 kept.
std::string oldTail(const fs::path& log) {
    std::ifstream in(log, std::ios::binary);
    std::deque<std::string> last;
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > kOldWayLineCut) line.resize(kOldWayLineCut);  // see the head of this file
        last.push_back(std::move(line));
        if (last.size() > static_cast<size_t>(kTailLines)) last.pop_front();
    }
    std::string joined;
    for (const std::string& kept : last) joined += kept + "\n";
    return joined;
}

void BM_Bundle(benchmark::State& state) {
    const std::string root = folder().root.string();
    for (auto _ : state) benchmark::DoNotOptimize(ovrin::buildDiagnosticsBundle(root, ""));
}

// Argument 1: the tail with its long lines; 0: the ordinary tail.
const std::string& tailFor(const benchmark::State& state) {
    return state.range(0) ? folder().tail : folder().ordinaryTail;
}

void BM_RedactTail(benchmark::State& state) {
    const std::string& tail = tailFor(state);
    for (auto _ : state) benchmark::DoNotOptimize(ovrin::redactSensitive(tail));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tail.size()));
}

void BM_OldBundleRegex(benchmark::State& state) {
    const fs::path log = folder().root / "logs" / "ovrin.log";
    oldRules();
    for (auto _ : state) benchmark::DoNotOptimize(oldRedact(oldTail(log)));
}

void BM_OldRedactTail(benchmark::State& state) {
    const std::string tail = cutLines(tailFor(state));
    oldRules();
    for (auto _ : state) benchmark::DoNotOptimize(oldRedact(tail));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tail.size()));
}

} // namespace

BENCHMARK(BM_Bundle)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_OldBundleRegex)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RedactTail)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_OldRedactTail)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
