// Bytes as a plug-in script for the scan of the commands it runs. A text that Lua itself compiles is read to its
// end by the scan's reader (nothing Lua runs is judged unreadable by mistake), and the scan stays linear (a 64 KiB
// input within 200 ms of the thread's time).
// run-all: -max_len=65536 -timeout=10
#include "fuzz/FuzzSupport.h"
#include "plugins/catalogue/LuaLexer.h"
#include "plugins/catalogue/PluginCallScan.h"

#include <lua.hpp>
#include <time.h>

#include <chrono>
#include <string>

using namespace ovrin;

namespace {

// The time this thread ran: a pause of the whole process on a busy machine is not the scan's.
std::chrono::nanoseconds threadCpuTime() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

bool luaCompiles(const std::string& source) {
    lua_State* L = luaL_newstate();
    if (!L) return false;
    const bool ok = luaL_loadbufferx(L, source.data(), source.size(), "=fuzz", "t") == LUA_OK;
    lua_close(L);
    return ok;
}

bool lexedToTheEnd(const std::string& source, std::string& error) {
    LuaLexer lexer(source);
    LuaToken token;
    do {
        if (!lexer.next(token)) {
            error = lexer.error();
            return false;
        }
    } while (token.kind != LuaTokenKind::End);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string source(fuzz::asText(data, size));
    const auto started = threadCpuTime();
    (void)scanHostCalls(source);
    const auto spent = threadCpuTime() - started;
    std::string error;
    if (!lexedToTheEnd(source, error) && luaCompiles(source))
        fuzz::fail("Lua compiles a text the scan's reader refuses: " + error);
    if (spent > std::chrono::milliseconds(200)) {
        // A superlinear input is slow every time; a stall of this thread on a loaded machine (its page faults count
        // as its time) is not, so the input is scanned once more before it is called slow.
        const auto again = threadCpuTime();
        (void)scanHostCalls(source);
        if (threadCpuTime() - again > std::chrono::milliseconds(200))
            fuzz::fail("the scan took longer than a linear pass");
    }
    return 0;
}
