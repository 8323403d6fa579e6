#pragma once

#include "app/platform/RingBufferSink.h"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ovrin::test {

// Sets (or with nullopt, removes) an environment variable for the life of the object.
class ScopedEnv final {
public:
    ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        if (value) ::setenv(name_.c_str(), value->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Routes the default logger into a ring for the life of the object, then puts the previous logger back.
class LogCapture final {
public:
    LogCapture() : previous_(spdlog::default_logger()), ring_(std::make_shared<detail::RingBufferSink>()) {
        auto logger = std::make_shared<spdlog::logger>("capture", ring_);
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
    }
    ~LogCapture() { spdlog::set_default_logger(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& e : ring_->snapshot()) out.push_back(e.message);
        return out;
    }

private:
    std::shared_ptr<spdlog::logger> previous_;
    std::shared_ptr<detail::RingBufferSink> ring_;
};

} // namespace ovrin::test
