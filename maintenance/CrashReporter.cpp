#include "maintenance/CrashReporter.h"

// Placeholder until the reporter lands.

namespace ovrin {

CrashReporter::CrashReporter(SettingsManager& settings, std::string configRoot, ClientFactory makeClient)
    : settings_(settings), configRoot_(std::move(configRoot)), crashDir_(configRoot_ + "/crash"),
      makeClient_(std::move(makeClient)) {}
CrashReporter::~CrashReporter() = default;
void CrashReporter::checkPendingReports() {}
void CrashReporter::generateSupportBundle() {}
void CrashReporter::startUpload() {}
void CrashReporter::dismiss() {}
void CrashReporter::disableAndDismiss() {}
bool CrashReporter::pollUpload() { return false; }
void generateSupportBundle(CrashReporter& reporter) { reporter.generateSupportBundle(); }
std::string crashReportUrl() { return {}; }

} // namespace ovrin
