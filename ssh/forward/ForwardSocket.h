#pragma once

#include "ssh/SshSocket.h"

#include <cstdint>
#include <string>

namespace ovrin {

// The system's text for a socket error code, without trailing full stops or blanks; "error <code>" when empty.
std::string socketErrorText(int code);

// True when a listener could be bound to the address and port right now (the probe is closed at once). False
// for a bind address the forwards do not accept, or when the bind fails.
bool isLocalPortFree(const std::string& bindAddress, uint16_t port);

// POSIX socket work of the port forwards.
namespace fwdsock {

// The IPv4 address (network order) a forward listens on: empty, "localhost" and "127.0.0.1" are loopback,
// "0.0.0.0" and "*" every address, otherwise a dotted IPv4 address. False for anything else.
bool bindAddress(const std::string& text, uint32_t& address);

enum class ListenFailure { None, InvalidAddress, Socket, Bind, Listen };
// A socket bound with SO_REUSEADDR, not yet listening; INVALID_SOCKET with the failing step and errno.
SOCKET boundSocket(const std::string& host, uint16_t port, ListenFailure& failure, int& errorCode);
// A non-blocking listener with SO_REUSEADDR, so a forward stopped a moment ago can start again on its port while
// its old connections linger in TIME_WAIT. On failure returns INVALID_SOCKET with the step and errno.
SOCKET listen(const std::string& host, uint16_t port, ListenFailure& failure, int& errorCode);

// The next pending client, non-blocking with TCP_NODELAY; INVALID_SOCKET when none is waiting.
SOCKET accept(SOCKET listener);

// The IPv4 address of a remote forward's target: empty and "localhost" are loopback, then a dotted address,
// then the resolver's first IPv4 answer.
bool resolveIpv4(const std::string& host, uint32_t& address);
// A non-blocking socket with a connect to the address under way; INVALID_SOCKET when it failed at once.
SOCKET startConnect(uint32_t address, uint16_t port);
enum class ConnectState { Pending, Connected, Failed };
// Looks without waiting whether a connect started by startConnect has ended; errorCode is set on Failed.
ConnectState connectState(SOCKET s, int& errorCode);

// Ends the sending side only: the peer reads end of stream and may still send.
void shutdownWrite(SOCKET s);

// Waits up to timeoutMs for the session socket to become readable or writable.
void waitSessionSocket(SOCKET s, int timeoutMs);

bool wouldBlock(int errorCode);

} // namespace fwdsock
} // namespace ovrin
