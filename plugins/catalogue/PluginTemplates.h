#pragma once

#include <string>
#include <string_view>

namespace ovrin {

// A new plug-in's script from one of the shipped templates ("plugin-templates/<kind>.lua" in the assets): every
// "__PLUGIN_ID__" becomes the id and every "__PLUGIN_NAME__" the display name, left to right, inserted text never
// expanded again. The templates use both placeholders inside double-quoted Lua strings, so the name is written
// escaped for such a string (quotes, backslashes, line breaks and other control bytes): whatever the user typed,
// the plug-in loads and shows that name. Ids are safe by their own rule and go in as they are.
std::string fillPluginTemplate(std::string_view templateText, std::string_view id, std::string_view displayName);

// `text` as the inside of a double-quoted Lua string.
std::string luaStringEscape(std::string_view text);

// A duplicated plug-in's script gets its new id: the first `id = "<oldId>"` (blanks around '=' allowed, the word
// id standing alone, double quotes only, comments not skipped) has its value replaced. False, `script` unchanged,
// when there is none.
bool rewritePluginId(std::string& script, std::string_view oldId, std::string_view newId);

// The members of a source record the readers use; absent members are empty.
struct SourceRecordFields {
    std::string sourceUrl;
    std::string sha256;
    std::string pluginVersion;
    bool pluginVersionMalformed = false;  // present but not a string
};

// Parses the text of a source.json. False with the parser's message in `error` when the text is not a JSON object
// or "source_url" or "sha256" holds something other than a string. Never throws.
bool parseSourceJson(std::string_view text, SourceRecordFields& out, std::string& error);

// Reads `folder`/source.json. True when it names a source URL: the package is tracked for updates. A missing or
// unreadable file is untracked without a word; a malformed one is logged at warning and untracked.
bool readSourceJson(const std::string& folder, SourceRecordFields& out);

} // namespace ovrin
