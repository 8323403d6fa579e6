#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ovrin {

// The client end of one connection to an SSH agent's Unix-domain socket. Every connect, read and write is
// bounded by a time-out, so an agent that waits for the user (or never answers) cannot hang the caller.
class AgentPipe final {
public:
    enum class ConnectResult { Connected = 0, NoAgent = 1, Failed = 2 };

    AgentPipe() = default;
    ~AgentPipe();
    AgentPipe(const AgentPipe&) = delete;
    AgentPipe& operator=(const AgentPipe&) = delete;

    // NoAgent when nothing listens at the path (no such file, or a socket left behind by a dead agent).
    ConnectResult connect(const std::string& path, int timeoutSeconds);
    // Each call moves the whole buffer within the time-out or fails.
    bool readExact(std::uint8_t* buffer, std::size_t length);
    bool writeAll(const std::uint8_t* buffer, std::size_t length);
    void close();

private:
    bool waitFor(short events, std::int64_t deadlineMs);

    int fd_ = -1;
    std::uint32_t timeoutMs_ = 0;
};

} // namespace ovrin
