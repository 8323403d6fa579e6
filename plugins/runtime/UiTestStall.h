#pragma once

struct lua_State;

namespace ovrin {

// A test hook, for program tests only: installs the global `uitest_stall(seconds)`, which sleeps that long (an hour
// at most) and ignores the script's stop, so a test can make a plug-in or a screensaver deliberately stuck past its
// deadline whatever the sandbox bounds. The program registers it only under the UI-test switch; no normal run can
// reach it.
void registerUiTestStall(lua_State* L);

} // namespace ovrin
