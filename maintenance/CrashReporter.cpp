#include "maintenance/CrashReporter.h"

#include "app/platform/CrashSymbols.h"
#include "app/platform/HttpClient.h"
#include "app/settings/SettingsManager.h"
#include "maintenance/DiagnosticsBundle.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace ovrin {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultBaseUrl = "https://ovrin.app";
constexpr const char* kEndpointPath = "/api/v1/crash-report/";
constexpr int32_t kTotalTimeoutMs = 30000;
constexpr int32_t kConnectTimeoutMs = 10000;
constexpr int32_t kMaxRedirects = 5;
constexpr int kBundlesKept = 5;

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isCrashFileName(const std::string& name) { return startsWith(name, "crash-") && endsWith(name, ".json"); }

// The "crash-*.json" regular files of the folder, newest first by modification time (listing order breaks ties).
// Empty when the folder is missing or unreadable.
std::vector<std::string> listCrashFiles(const std::string& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return {};
    std::vector<std::pair<fs::file_time_type, std::string>> found;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        if (!isCrashFileName(it->path().filename().string())) continue;
        std::error_code entryError;
        if (!it->is_regular_file(entryError)) continue;
        const fs::file_time_type time = it->last_write_time(entryError);
        if (entryError) continue;
        found.emplace_back(time, it->path().string());
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> paths;
    for (auto& [time, path] : found) paths.push_back(std::move(path));
    return paths;
}

// The crashed process could not name its frames safely: they are named now, while their modules are likely still
// the ones that crashed. A file that cannot be named is still offered with its raw addresses. Tens of milliseconds
// a file (the modules' symbol tables are read), so it runs on a worker, which stops between files when cancelled.
void nameFrames(const std::vector<std::string>& paths, const CancelToken& cancel) {
    for (const std::string& path : paths) {
        if (cancel.cancelled()) return;
        std::string error;
        if (!nameCrashFile(path, &error)) spdlog::warn("Could not name the frames of {}: {}", path, error);
    }
}

} // namespace

std::string crashReportUrl() {
    const char* env = std::getenv("OVRIN_CRASH_REPORT_BASE_URL");
    std::string base = env && *env ? env : kDefaultBaseUrl;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + kEndpointPath;
}

CrashReporter::CrashReporter(SettingsManager& settings, std::string configRoot, ClientFactory makeClient)
    : settings_(settings), configRoot_(std::move(configRoot)), crashDir_(configRoot_ + "/crash"),
      makeClient_(std::move(makeClient)), named_(std::make_shared<Mailbox<NamedCrashes>>()),
      results_(std::make_shared<Mailbox<UploadResult>>()) {}

CrashReporter::~CrashReporter() {
    // Quitting does not wait for the server: the cancel ends the transfer within a few dozen milliseconds, the
    // result is dropped, and the crash file stays for the next start. The naming stops after the file it is on.
    named_->close();
    results_->close();
    namer_.abandon();
    worker_.abandon();
    namer_.join();
    worker_.join();
}

void CrashReporter::checkPendingReports() {
    const std::string setting = settings_.getString("general.crash_reporting");
    if (setting == "disabled") {
        spdlog::info("Crash reporting disabled by settings");
        return;
    }
    if (namingFrames_) return;
    std::vector<std::string> crashes = listCrashFiles(crashDir_);
    if (crashes.empty()) return;
    namingFrames_ = true;
    try {
        namer_ = WorkerThread([named = named_, crashes](const std::shared_ptr<CancelToken>& cancel) {
            nameFrames(crashes, *cancel);
            named->post({crashes});
        });
    } catch (const std::system_error& e) {
        // No thread to be had: the report is offered with its raw addresses rather than not at all.
        spdlog::warn("Could not start naming the crash files' frames: {}", e.what());
        named_->post({std::move(crashes)});
    }
}

bool CrashReporter::takeNamedCrashes() {
    bool changed = false;
    for (NamedCrashes& named : named_->drain()) {
        namingFrames_ = false;
        // A support bundle asked for meanwhile keeps its page; the crash file is offered at the next start.
        if (state_ != State::Idle) continue;
        offerCrash(named.paths);
        changed = true;
    }
    return changed;
}

void CrashReporter::offerCrash(const std::vector<std::string>& crashes) {
    const std::string setting = settings_.getString("general.crash_reporting");
    if (setting == "disabled") return;
    const std::string& path = crashes.front();
    spdlog::info("Found pending crash report: {}", path);
    pendingCrashPath_ = path;
    isCrashReport_ = true;
    const HeldSecrets secrets = secretSource_ ? secretSource_() : HeldSecrets();
    nlohmann::json bundle = buildDiagnosticsBundle(configRoot_, path, secrets);
    const auto crash = bundle.find("crash");
    endedUnexpectedly_ = crash != bundle.end() && crash->value("ended", "") == "unexpectedly";
    if (endedUnexpectedly_) spdlog::info("Ovrin ended unexpectedly last time: the report holds its log");
    // The crashes besides this one: those still waiting their turn, and those removed to keep the newest.
    const uint64_t notKept = crashFilesNotKept(crashDir_);
    bundle["other_crashes"] = {{"waiting", crashes.size() - 1}, {"not_kept", notKept}};
    if (crashes.size() > 1 || notKept > 0)
        spdlog::info("There were {} more crashes: {} still waiting, {} not kept", crashes.size() - 1 + notKept,
                     crashes.size() - 1, notKept);
    reportText_ = serializeBundle(bundle);
    if (setting == "always") {
        spdlog::info("Auto-sending crash report (setting: always)");
        startUpload();
    } else {
        state_ = State::Pending;
    }
}

void CrashReporter::generateSupportBundle() {
    // The report being sent stays what the worker sends and what the result belongs to.
    if (state_ == State::Sending) return;
    spdlog::info("Generating support bundle");
    isCrashReport_ = false;
    endedUnexpectedly_ = false;
    pendingCrashPath_.clear();
    const HeldSecrets secrets = secretSource_ ? secretSource_() : HeldSecrets();
    reportText_ = serializeBundle(buildDiagnosticsBundle(configRoot_, {}, secrets));
    state_ = State::Pending;
}

void generateSupportBundle(CrashReporter& reporter) { reporter.generateSupportBundle(); }

void CrashReporter::startUpload() {
    if (state_ == State::Sending) return;
    worker_.join();
    lastError_.clear();
    state_ = State::Sending;
    const std::string url = crashReportUrl();
    // Under the UI tests nothing leaves the machine: only a loopback endpoint is contacted.
    if (std::getenv("OVRIN_UITEST") && !http::isLoopbackUrl(url)) {
        results_->post({false, "Network error: reports are not sent during UI tests"});
        return;
    }
    try {
        worker_ = WorkerThread([results = results_, url, body = reportText_, crashDir = crashDir_,
                                makeClient = makeClient_](const std::shared_ptr<CancelToken>& cancel) {
            spdlog::info("Uploading crash report to {}", http::urlForLog(url));
            UploadResult result;
            std::unique_ptr<http::IHttpClient> client = makeClient ? makeClient() : http::makeCurlHttpClient();
            if (!client) {
                result.error = "Failed to initialize HTTP client";
                results->post(std::move(result));
                return;
            }
            auto cancelled = std::make_shared<std::atomic<bool>>(false);
            const CancelToken::Registration registration =
                CancelToken::add(cancel, [cancelled] { cancelled->store(true); });
            http::HttpRequest request;
            request.method = "POST";
            request.url = url;
            request.headers["Content-Type"] = "application/json";
            request.body = body;
            request.allowPlainHttp = http::isLoopbackHttpUrl(url);
            request.connectTimeoutMs = kConnectTimeoutMs;
            request.totalTimeoutMs = kTotalTimeoutMs;
            request.maxRedirects = kMaxRedirects;
            request.cancel = cancelled.get();
            const http::HttpResult response = client->perform(request);
            if (response.cancelled) return;
            if (!response.ok) {
                result.error = "Network error: " + response.error;
            } else if (response.status < 200 || response.status > 299) {
                result.error = "Server returned HTTP " + std::to_string(response.status);
            } else {
                spdlog::info("Crash report uploaded successfully");
                result.ok = true;
                // The local copy of what was sent.
                try {
                    writeBundleFile(nlohmann::json::parse(body), crashDir);
                } catch (const std::exception& e) {
                    spdlog::warn("Could not keep a copy of the sent report: {}", e.what());
                }
            }
            if (!result.ok) spdlog::warn("Crash report upload failed: {}", result.error);
            results->post(std::move(result));
        });
    } catch (const std::system_error& e) {
        results_->post({false, std::string("Network error: ") + e.what()});
    }
}

bool CrashReporter::pollUpload() {
    bool changed = takeNamedCrashes();
    for (UploadResult& result : results_->drain()) {
        if (state_ != State::Sending) continue;
        changed = true;
        if (!result.ok) {
            lastError_ = std::move(result.error);
            state_ = State::Failed;
            continue;
        }
        state_ = State::Sent;
        if (!pendingCrashPath_.empty()) {
            std::error_code ec;
            fs::remove(pendingCrashPath_, ec);
            pendingCrashPath_.clear();
            forgetCrashFilesNotKept(crashDir_);
            pruneOldBundles(crashDir_, kBundlesKept);
        }
    }
    return changed;
}

void CrashReporter::dismiss() {
    if (state_ == State::Sending) return;
    if (!pendingCrashPath_.empty()) {
        std::error_code ec;
        fs::remove(pendingCrashPath_, ec);
        if (ec) spdlog::warn("Failed to delete crash file {}: {}", pendingCrashPath_, ec.message());
        pendingCrashPath_.clear();
        forgetCrashFilesNotKept(crashDir_);
    }
    reportText_.clear();
    state_ = State::Idle;
}

void CrashReporter::putOff() {
    if (state_ == State::Sending) return;
    pendingCrashPath_.clear();
    reportText_.clear();
    state_ = State::Idle;
}

void CrashReporter::disableAndDismiss() {
    settings_.set("general.crash_reporting", std::string("disabled"));
    dismiss();
}

} // namespace ovrin
