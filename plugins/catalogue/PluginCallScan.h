#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ovrin {

// What a plug-in script runs on a server and reads there, read from its text without running it: the literal first
// arguments of every `:exec` and `:read_file` method call, in source order. A dynamic flag is set when such a call
// has a computed argument, and also when `exec` or `read_file` is used in any other way outside strings and
// comments (`ssh.exec(ssh, c)`, `local e = ssh.exec`, `ssh["exec"]`), since the list cannot then be complete.
//
// The host table itself reached by a computed name (`ssh[k]`, the environment `_G` or `_ENV` indexed or passed on),
// handed on as a value (`pairs(ssh)`, `local s = ssh`) or text turned into code (`load`) hides any call from the
// scan: `hostComputed` says so, and both dynamic flags are set.
struct PluginCallScan {
    std::vector<std::string> execCommands;
    std::vector<std::string> readPaths;
    bool execDynamic = false;
    bool readDynamic = false;
    bool hostComputed = false;
    // Set by the stager for a streaming plug-in, whose command is what its collect() returns at run time.
    bool streamCommand = false;
};

PluginCallScan scanHostCalls(const std::string& source);

// The text with the contents of string literals and all comments blanked (newlines kept), of the same length.
std::string maskLuaSource(const std::string& source);

// Appends the literal arguments of `:<name>` calls found in `masked` (read from `source`) and sets `dynamic` for a
// call whose argument is not a literal.
void findLiteralCallArgs(const std::string& masked, const std::string& source, const std::string& name,
                         std::vector<std::string>& literals, bool& dynamic);

struct LuaStringLiteral {
    std::string contents;  // raw, escapes as written
    size_t end = 0;        // the position after the closing delimiter
};

// The quoted or long-bracket literal starting at `pos`, or nothing.
std::optional<LuaStringLiteral> readLuaStringLiteral(const std::string& text, size_t pos);

// The position of the next character after `pos` that is neither white space nor part of a comment.
size_t skipLuaSpaceAndComments(const std::string& text, size_t pos);

} // namespace ovrin
