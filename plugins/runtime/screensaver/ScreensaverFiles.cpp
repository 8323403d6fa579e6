#include "plugins/runtime/screensaver/ScreensaverFiles.h"

#include "app/platform/RegularFile.h"
#include "plugins/runtime/LuaSandbox.h"

#include <lua.hpp>

#include <cstring>

namespace ovrin {

bool readScreensaverFile(const std::string& path, uint64_t maxBytes, std::string& bytes, std::string& error,
                         FileRefusal* refusal) {
    int systemError = 0;
    const FileRefusal why = readRegularFile(path, maxBytes, bytes, systemError);
    if (refusal) *refusal = why;
    switch (why) {
        case FileRefusal::None: return true;
        case FileRefusal::CannotOpen: error = "cannot open " + path + ": " + std::strerror(systemError); break;
        case FileRefusal::ReadFailed: error = "cannot read " + path + ": " + std::strerror(systemError); break;
        case FileRefusal::NotRegular: error = path + " is not a regular file"; break;
        case FileRefusal::TooLarge: error = path + " is larger than " + std::to_string(maxBytes) + " bytes"; break;
    }
    return false;
}

bool loadScreensaverScript(LuaSandbox& sandbox, const std::string& path, std::string& error) {
    std::string text;
    if (!readScreensaverFile(path, kMaxScreensaverScriptBytes, text, error)) return false;
    const std::string chunkName = "@" + path;
    return sandbox.protect(
        [&](lua_State* L) {
            if (luaL_loadbufferx(L, text.data(), text.size(), chunkName.c_str(), "t") != LUA_OK) lua_error(L);
            lua_call(L, 0, 0);
        },
        error);
}

} // namespace ovrin
