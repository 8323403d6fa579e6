/*
 * Keeps the registry's snippet commands in step with a list of snippets and prepares command text
 * for a terminal. syncSnippetCommands removes the ids no longer wanted, then updates or adds the
 * rest. Each action holds its own copy of the snippet and the runner, so an edited snippet takes
 * effect only after another sync.
 */
#include "terminal/snippets/SnippetCommands.h"

#include "app/commands/CommandRegistry.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace ovrin {

namespace {

constexpr std::string_view kPrefix = kSnippetCommandPrefix;

std::function<void()> snippetAction(const Snippet& snippet, const SnippetRunner& run) {
    return [snippet, run] {
        if (run) run(snippet);
    };
}

std::string snippetDescription(const Snippet& snippet) { return "Run snippet: " + snippet.command; }

} // namespace

std::string snippetCommandId(int id) { return std::string(kPrefix) + std::to_string(id); }

std::string normalizeCommandText(const std::string& command) {
    std::string text = command;
    std::erase(text, '\r');
    // The carriage returns are already gone, so they need no place in this set. Past this check
    // the text has at least one character, as back() requires: "ls\r\n" becomes "ls\n", while
    // "\r\n \n" becomes empty.
    if (text.find_first_not_of(" \t\n\v\f") == std::string::npos) return {};
    if (text.back() != '\n') text += '\n';
    return text;
}

void syncSnippetCommands(CommandRegistry& registry, const std::vector<Snippet>& snippets, SnippetRunner run) {
    std::unordered_set<std::string> wanted;
    for (const Snippet& snippet : snippets)
        if (snippet.id != 0) wanted.insert(snippetCommandId(snippet.id));

    // Ids are copied first and unregistered afterwards, so the registry does not change while its
    // list is being walked.
    std::vector<std::string> stale;
    for (const Command* command : registry.list())
        if (command->id.starts_with(kPrefix) && !wanted.contains(command->id)) stale.push_back(command->id);
    for (const std::string& id : stale) registry.unregisterCommand(id);

    for (const Snippet& snippet : snippets) {
        if (snippet.id == 0) continue;
        const std::string id = snippetCommandId(snippet.id);
        if (Command* existing = registry.find(id)) {
            existing->title = snippet.name;
            existing->description = snippetDescription(snippet);
            existing->action = snippetAction(snippet, run);
            continue;
        }
        registry.add(id, "Snippets", snippet.name, snippetDescription(snippet), snippetAction(snippet, run));
    }
}

} // namespace ovrin
