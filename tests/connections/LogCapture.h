#pragma once

#include <spdlog/logger.h>

#include <memory>
#include <sstream>
#include <string>

namespace ovrin::test {

// Makes the default logger write into a string for the life of the object ("[level] message" per line),
// then puts the previous default logger back.
class LogCapture final {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const;
    bool contains(const std::string& fragment) const { return text().find(fragment) != std::string::npos; }

private:
    std::shared_ptr<std::ostringstream> out_;
    std::shared_ptr<spdlog::logger> previous_;
};

} // namespace ovrin::test
