#include "swarm/engine/SwarmControl.h"

#include "app/platform/LogEscape.h"
#include "swarm/engine/SwarmStore.h"

#include "app/platform/Redact.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <exception>

namespace ovrin::swarm {

namespace {

constexpr const char* kReadOnlyText =
    "This cluster is read-only. Turn on \"Allow control actions\" for it in View \u2192 Swarm \u2192 "
    "Clusters\u2026 to allow changes.";

using SteadyClock = std::chrono::steady_clock;

int64_t wallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int64_t msSince(SteadyClock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
}

// The user's message of a failed run: standard error, else standard output, else the exit code.
std::string failureMessage(const SwarmController::ExecResult& ran) {
    if (!ran.stderrText.empty()) return ran.stderrText;
    if (!ran.stdoutText.empty()) return ran.stdoutText;
    return "The command failed with exit code " + std::to_string(ran.exitCode) + ".";
}

// What the audit row keeps of a result: the masked message, or the masked output when there is no message.
std::string auditText(const SwarmController::ExecResult& result) {
    return redactSecrets(result.stderrText.empty() ? result.stdoutText : result.stderrText);
}

std::string resultWord(const SwarmController::ExecResult& result, bool blocked) {
    if (blocked) return "blocked";
    return result.ok ? "ok" : "failed";
}

} // namespace

SwarmController::SwarmController(SwarmStore* store) : store_(store) {}

void SwarmController::setExecFunction(ExecFn exec) {
    const std::lock_guard lock(mutex_);
    exec_ = std::move(exec);
}

void SwarmController::setAllowControl(const std::string& clusterDefId, bool allow) {
    const std::lock_guard lock(mutex_);
    allowControl_[clusterDefId] = allow;
}

bool SwarmController::controlAllowed(const std::string& clusterDefId) const {
    const std::lock_guard lock(mutex_);
    const auto found = allowControl_.find(clusterDefId);
    return found != allowControl_.end() && found->second;
}

std::string SwarmController::checkControlAllowed(const ControlAction& action) const {
    return controlAllowed(action.clusterDefId) ? std::string{} : std::string{kReadOnlyText};
}

std::string SwarmController::viaNode(const std::string& clusterDefId) const {
    const std::lock_guard lock(mutex_);
    const auto found = viaNodes_.find(clusterDefId);
    return found == viaNodes_.end() ? std::string{} : found->second;
}

void SwarmController::setViaNode(const std::string& clusterDefId, const std::string& host) {
    const std::lock_guard lock(mutex_);
    viaNodes_[clusterDefId] = host;
}

SwarmController::ExecResult SwarmController::run(const ControlAction& action) {
    const auto started = SteadyClock::now();
    const std::string id = controlActionId(action.kind);

    const std::string refusal = checkControlAllowed(action);
    if (!refusal.empty()) {
        spdlog::warn("swarm control: refused {} on {} \u2014 {}", id, escapeForLog(action.target),
                     escapeForLog(refusal));
        ExecResult result;
        result.readOnly = true;
        result.stderrText = refusal;
        recordOutcome(action, result, true);
        return result;
    }

    ExecFn exec;
    {
        const std::lock_guard lock(mutex_);
        exec = exec_;
    }
    if (!exec || action.command.empty()) {
        ExecResult result;
        result.stderrText = exec ? "There is no command to run." : "No connection to this cluster.";
        result.durationMs = msSince(started);
        recordOutcome(action, result, false);
        return result;
    }

    int64_t auditId = 0;
    if (store_ != nullptr) auditId = store_->beginAudit(auditEntry(action, ExecResult{}, false));

    ExecResult ran;
    try {
        ran = exec(action.clusterDefId, action.command, action.timeoutMs);
    } catch (const std::exception& error) {
        ran = ExecResult{};
        ran.stderrText = error.what();
    } catch (...) {
        ran = ExecResult{};
        ran.stderrText = "The command could not be run.";
    }

    ExecResult result;
    result.exitCode = ran.exitCode;
    result.stdoutText = ran.stdoutText;
    result.ok = ran.ok && ran.exitCode == 0;
    if (!result.ok) result.stderrText = failureMessage(ran);
    result.durationMs = msSince(started);
    spdlog::warn("swarm control: ran {} on {} \u2014 {}", id, escapeForLog(action.target),
                 escapeForLog(result.ok ? std::string{"ok"} : redactSecrets(result.stderrText)));

    if (auditId > 0) {
        store_->finishAudit(auditId, resultWord(result, false), result.exitCode, auditText(result), result.durationMs,
                            false);
    } else if (store_ != nullptr) {
        appendAudit(action, result, false);
    }
    return result;
}

void SwarmController::recordOutcome(const ControlAction& action, const ExecResult& result, bool blocked) {
    const char* what = blocked ? "BLOCKED" : (result.exitCode < 0 ? "could not run" : "ran");
    spdlog::warn("swarm control: {} {} on {} \u2014 {}", what, controlActionId(action.kind),
                 escapeForLog(action.target),
                 escapeForLog(result.ok ? std::string{"ok"} : redactSecrets(result.stderrText)));
    if (store_ != nullptr) appendAudit(action, result, blocked);
}

void SwarmController::appendAudit(const ControlAction& action, const ExecResult& result, bool blocked) {
    store_->appendAudit(auditEntry(action, result, blocked));
}

AuditEntry SwarmController::auditEntry(const ControlAction& action, const ExecResult& result, bool blocked) const {
    AuditEntry entry;
    entry.at = wallClockMs();
    entry.clusterDefId = action.clusterDefId;
    entry.clusterName = action.clusterName;
    entry.viaNode = viaNode(action.clusterDefId);
    entry.actor = "user";
    entry.kind = controlActionId(action.kind);
    entry.target = action.target;
    entry.command = redactSecrets(action.command);
    entry.result = resultWord(result, blocked);
    entry.exitCode = result.exitCode;
    entry.stderrText = auditText(result);
    entry.durationMs = result.durationMs;
    entry.readOnlyBlocked = blocked;
    return entry;
}

ControlRunResult runControlAction(SwarmController& controller, const ControlAction& action) {
    const SwarmController::ExecResult result = controller.run(action);
    return ControlRunResult{result.ok, result.ok ? std::string{} : result.stderrText};
}

} // namespace ovrin::swarm
