// The streaming cycle of a plug-in instance: a long-running remote command whose new output lines go to the
// plug-in's transform on every pass.
#include "plugins/runtime/PluginInstance.h"

#include "app/platform/LogEscape.h"
#include "app/platform/Redact.h"
#include "plugins/runtime/TransportLease.h"
#include "ssh/SshTransport.h"
#include "plugins/runtime/SshApi.h"
#include "ssh/StreamHandle.h"

#include <spdlog/spdlog.h>

namespace ovrin {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kQuotedLineBytes = 200;

std::string forLog(const std::string& text) { return escapeForLog(redactSecrets(text)); }

std::string trimCommand(std::string command) {
    while (!command.empty() && (command.back() == '\n' || command.back() == '\r' || command.back() == ' '))
        command.pop_back();
    return command;
}

} // namespace

int64_t PluginInstance::streamReopenDelay() {
    // 15 s spread by a third either way: 10 to 20 s, from the program's one jitter source.
    return computeRetryBackoff(1, BackoffPolicy{15000, 15000, 1.0, 1.0 / 3.0});
}

void PluginInstance::dropStream() {
    if (stream_) stream_->close();
    stream_.reset();
}

bool PluginInstance::openStream() {
    std::string command;
    std::string error;
    const bool collected = callCollect(command, error);
    if (stopped()) return false;
    if (!collected) {
        recordFailure(error);
        return false;
    }
    command = trimCommand(std::move(command));
    if (command.empty()) {
        recordFailure("streaming plugin's collect() returned empty command");
        return false;
    }
    // What ssh:exec refuses, a stream refuses too: the server would drop the whole connection over it.
    if (const std::string refusal = commandRefusal(command); !refusal.empty()) {
        recordFailure("stream " + refusal);
        return false;
    }
    std::shared_ptr<StreamHandle> handle;
    {
        TransportLease::Use use(*ssh_.lease);
        if (!use.transport()) {
            recordFailure("no transport for streaming plugin");
            return false;
        }
        // Under sh whatever the login shell, as every command a plug-in sends.
        handle = use.transport()->openStream(posixShellCommand(command));
    }
    streamCommand_ = command;
    if (!handle) {
        {
            std::lock_guard lock(healthMutex_);
            lastError_ = "waiting for SSH stream channel (pool full)";
            retryAt_ = Clock::now() + std::chrono::milliseconds(streamReopenDelay());
        }
        spdlog::debug("Plugin {}: stream pool full; backing off briefly", metadata_.id);
        return false;
    }
    stream_ = std::move(handle);
    streamOpenedAt_ = Clock::now();
    streamDelivered_ = false;
    spdlog::debug("Plugin {}: stream open requested ('{}')", metadata_.id, forLog(command));
    // No run is recorded yet: whether the command runs shows on the passes that follow.
    return true;
}

bool PluginInstance::runStreamCycle() {
    if (!ssh_.lease || ssh_.lease->revoked()) {
        recordFailure("no transport for streaming plugin");
        return false;
    }
    const auto now = Clock::now();
    if (!stream_) return openStream();
    if (stream_->ended()) {
        // An error, or an end soon after opening with nothing read, is a failed run: the command is started again
        // only after the back-off. A stream that ran a while and ended cleanly is reopened at once.
        std::string failure;
        if (stream_->hasError()) {
            failure = "stream error: " + stream_->errorText();
        } else if (!streamDelivered_ && now - streamOpenedAt_ < kStreamMinimumLife) {
            const auto left = stream_->takeLines();
            failure = "stream command ended within " + std::to_string(kStreamMinimumLife.count()) + " s";
            if (left.empty()) failure += " without output";
            else failure += ": " + left.back().substr(0, kQuotedLineBytes);
        }
        dropStream();
        if (!failure.empty()) {
            recordFailure(failure);
            return false;
        }
        return openStream();
    }
    const int64_t idle = stream_->idleMs();
    if (idle >= static_cast<int64_t>(metadata_.streaming_idle_seconds) * 1000) {
        spdlog::debug("Plugin {}: stream idle for {}ms, closing for reopen", metadata_.id, idle);
        dropStream();
        return true;
    }
    std::vector<std::string> lines = stream_->takeLines();
    if (lines.empty()) {
        if (streamDelivered_ || now - streamOpenedAt_ >= kStreamMinimumLife) clearBackoff();
        return true;
    }
    streamDelivered_ = true;
    std::string result;
    std::string error;
    const bool transformed = callTransformLines(lines, result, error);
    if (stopped()) return false;
    if (!transformed) {
        recordFailure(error);
        return false;
    }
    if (!storeResult(result, error)) {
        recordFailure(error);
        return false;
    }
    recordSuccess();
    return true;
}

} // namespace ovrin
