#pragma once

#include <string>
#include <vector>

namespace ovrin {

// Detached launches: nothing waits for the program and its output is not captured (the process runner does that).
// Every one passes its text as a single argument to the program, never through a shell.

// Opens an existing file or folder with the desktop's associated program (xdg-open). False when the path does not
// exist or the opener cannot be started.
bool openPath(const std::string& path);

// Opens an http, https or mailto link with the desktop's default handler (xdg-open). Other schemes are refused
// (they could name local files or programs); failures are logged only.
void openUrl(const std::string& url);

// Starts program (a path, or a name looked up in PATH) with the arguments and returns at once.
bool spawnProcess(const std::string& program, const std::vector<std::string>& arguments);

} // namespace ovrin
