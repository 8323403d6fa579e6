#pragma once

#include <string>
#include <vector>

namespace ovrin {

// What a plug-in script can make a server do, read from its text without running it. The lists are complete only
// when the scan can prove that it sees every use of the host table `ssh`: the table is reached by its global name
// or as the first parameter of the one `collect` function the script defines, and every such use is a method call
// of the table's own functions, `ssh:exec("literal")` and the like. Anything else (the table passed on, stored,
// aliased or indexed; `collect` set from elsewhere, defined twice or taking `...`; `load`, `_ENV`, `_G`,
// `require`, `debug`; a text Lua would not load) sets `hostComputed`, and the preview then says the script may
// run anything.
struct PluginCallScan {
    // Shell commands: the literal commands of `exec` calls, in source order, then the literal commands collect()
    // returns when the manifest may turn streaming on. Duplicates kept; values as Lua builds them (escapes decoded).
    std::vector<std::string> execCommands;
    std::vector<std::string> readPaths;  // the literal paths of `read_file`
    std::vector<std::string> statPaths;  // the literal paths of `stat` (size, time, mode and owner of a file)
    std::vector<std::string> envNames;   // the literal names of `env` (one environment variable's value)
    // The lists are not everything: for commands, and for what the script reads (files, file details, variables).
    bool execDynamic = false;
    bool readDynamic = false;
    // Why they are not: a call whose argument is not a literal string ...
    bool execNonLiteral = false;
    bool readNonLiteral = false;
    // ... the host table or the script's globals reached in a way the scan cannot follow ...
    bool hostComputed = false;
    // ... or, with streaming possible, a command collect() returns that is not a literal string.
    bool streamCommand = false;
    // The manifest may turn streaming on (it sets `streaming` to true, or in a way the scan cannot rule out).
    bool mayStream = false;
};

PluginCallScan scanHostCalls(const std::string& source);

} // namespace ovrin
