#pragma once

#include "connections/Snippet.h"

#include <functional>
#include <string>
#include <vector>

namespace ovrin {

class CommandRegistry;

inline constexpr const char* kSnippetCommandPrefix = "snippet.run.";

// "snippet.run." followed by the id in decimal.
std::string snippetCommandId(int id);

// The text a terminal receives for a command: carriage returns dropped, one line feed added unless it already
// ends in one. Empty when nothing but blanks, tabs, line feeds, vertical tabs and form feeds is left; an empty
// text is never sent. Every other byte (escape, the bytes of UTF-8 characters) counts as content.
std::string normalizeCommandText(const std::string& command);

using SnippetRunner = std::function<void(const Snippet&)>;

// Makes the registry's "snippet.run.<id>" commands match `snippets`: stale ids (and the bare prefix) go, with
// their user chords; an existing command keeps its id, chord and flags and only gets the new title, description
// and action; a snippet not yet stored (id 0) gets none. Each action runs `run` with the snippet as it is now; an
// empty `run` makes actions that do nothing.
void syncSnippetCommands(CommandRegistry& registry, const std::vector<Snippet>& snippets, SnippetRunner run);

} // namespace ovrin
