#include "maintenance/DiagnosticsBundle.h"

#include "maintenance/Redaction.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

// Placeholder implementation: the shape of the bundle, without the system facts and the log tail.

namespace ovrin {

SystemInfo collectSystemInfo() {
    SystemInfo info;
    info.osName = "Linux";
    info.version = "0.30";
    info.buildType = "Release";
    return info;
}

std::string signalName(int32_t signal) {
    if (signal == 11) return "SIGSEGV";
    if (signal == 6) return "SIGABRT";
    return "SIG" + std::to_string(signal);
}

std::string readLogTail(const std::string&, int) { return "(no log file found)"; }

nlohmann::json buildDiagnosticsBundle(const std::string& configDir, const std::string& crashFilePath) {
    nlohmann::json bundle = nlohmann::json::object();
    bundle["schema_version"] = 2;
    std::error_code ec;
    const bool crash = !crashFilePath.empty() && std::filesystem::exists(crashFilePath, ec);
    bundle["bundle_type"] = crash ? "crash" : "support";
    if (crash) {
        std::ifstream in(crashFilePath);
        std::stringstream text;
        text << in.rdbuf();
        const std::string s = text.str();
        const auto sep = s.find("\n---\n");
        if (sep != std::string::npos) {
            try {
                const auto header = nlohmann::json::parse(s.substr(0, sep));
                const int32_t sig = header.value("signal", 0);
                bundle["crash"] = {{"signal", sig}, {"signal_name", signalName(sig)}, {"timestamp", 0},
                                   {"stack_trace", nlohmann::json::array()}};
            } catch (const std::exception& e) {
                bundle["crash"] = {{"parse_error", e.what()}};
            }
        }
    }
    bundle["log_tail"] = readLogTail(configDir + "/logs", 200);
    bundle["settings"] = nlohmann::json::object();
    return bundle;
}

std::string serializeBundle(const nlohmann::json& bundle) {
    return bundle.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string writeBundleFile(const nlohmann::json& bundle, const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string path = folder + "/bundle-" + std::to_string(std::time(nullptr)) + ".json";
    std::ofstream out(path, std::ios::trunc);
    if (!out) return {};
    out << serializeBundle(bundle);
    return path;
}

void pruneOldBundles(const std::string&, int) {}

} // namespace ovrin
