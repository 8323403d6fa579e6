#pragma once

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ovrin::test {

// Routes the default logger into memory for the life of the object, so a test can check what was reported.
class CapturedLog final {
public:
    struct Entry {
        spdlog::level::level_enum level;
        std::string text;
    };

    CapturedLog() : previous_(spdlog::default_logger()), sink_(std::make_shared<Sink>()) {
        auto logger = std::make_shared<spdlog::logger>("captured", sink_);
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
    }
    ~CapturedLog() {
        std::shared_ptr<spdlog::logger> captured = spdlog::default_logger();
        spdlog::set_default_logger(previous_);
        // A worker the test leaves running (a connect that is still being abandoned) may have taken the captured
        // logger just before the swap and log into it a moment later: it stays alive for the process.
        static std::mutex retiredMutex;
        static std::vector<std::shared_ptr<spdlog::logger>> retired;
        std::lock_guard lock(retiredMutex);
        retired.push_back(std::move(captured));
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<Entry> entries() const {
        std::lock_guard lock(sink_->entriesMutex);
        return sink_->entries;
    }
    // Entries of the level whose text contains the fragment.
    int count(spdlog::level::level_enum level, const std::string& fragment) const {
        int n = 0;
        for (const auto& e : entries())
            if (e.level == level && e.text.find(fragment) != std::string::npos) ++n;
        return n;
    }
    bool empty() const { return entries().empty(); }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& e : entries()) out.push_back(e.text);
        return out;
    }
    // Every entry as "[level] message", one per line.
    std::string text() const {
        std::string out;
        for (const auto& e : entries()) {
            const auto level = spdlog::level::to_string_view(e.level);
            out += "[" + std::string(level.data(), level.size()) + "] " + e.text + "\n";
        }
        return out;
    }
    bool contains(const std::string& fragment) const { return text().find(fragment) != std::string::npos; }

private:
    struct Sink final : spdlog::sinks::base_sink<std::mutex> {
        mutable std::mutex entriesMutex;
        std::vector<Entry> entries;

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::lock_guard lock(entriesMutex);
            entries.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
        }
        void flush_() override {}
    };

    std::shared_ptr<spdlog::logger> previous_;
    std::shared_ptr<Sink> sink_;
};

} // namespace ovrin::test
