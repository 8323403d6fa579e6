/*
 * Hands a screensaver script to the sandbox's own loader, with the size cap filled in.
 */
#include "plugins/runtime/screensaver/ScreensaverFiles.h"

#include "plugins/runtime/LuaSandbox.h"

namespace ovrin {

bool loadScreensaverScript(LuaSandbox& sandbox, const std::string& path, std::string& error) {
    return sandbox.load(path, error, kMaxScreensaverScriptBytes);
}

} // namespace ovrin
