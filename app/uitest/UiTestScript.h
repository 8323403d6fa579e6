#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ovrin {

// One line of a UI-test script: the verb, its white-space separated arguments, and for "text"/"feed" the raw
// remainder of the line.
struct UiTestLine {
    std::string verb;
    std::vector<std::string> args;
    std::string rest;
};

// Comments ("#" to end of line) and blank lines are dropped; any line ending is accepted. A line holding a NUL byte
// is dropped with a warning in the log.
std::vector<UiTestLine> parseUiTestScript(const std::string& text);

// "\e", "\n", "\r", "\t" and "\<c>" as the feed verb understands them; a trailing backslash stays.
std::string unescapeFeed(const std::string& text);

constexpr uint32_t kUiTestMaxWait = 3600000;

// A wait count: digits only, no overflow, at most kUiTestMaxWait. Empty when the text is not such a count.
std::optional<uint32_t> parseWaitCount(const std::string& text);

// The key code of a script key name ("esc", "enter", "a", "7", ...); 0 when the name is not a key.
int32_t uiTestKeyCode(const std::string& name);

// A chord such as "ctrl+shift+w": modifier names (ctrl, shift, alt, super) joined by "+" before one key name as
// uiTestKeyCode reads it. False (and nothing written) when a part is not a known name or the key is missing.
bool parseUiTestChord(const std::string& text, int32_t* modifiers, int32_t* key);

// Button number for the optional button letter: "r"/"R" right (3), "m"/"M" middle (2), else left (1).
int uiTestButton(const std::vector<std::string>& args, size_t index);

} // namespace ovrin
