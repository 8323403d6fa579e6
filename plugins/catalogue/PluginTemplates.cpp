/*
 * Turns shipped template text into a plug-in script, gives a copied script its new id, and reads
 * the source.json record that ties an installed package to its download address. The script
 * helpers work on plain text and do not parse Lua, so their matching rules are literal. Reading a
 * record goes from file checks and a bounded read in readSourceJson() to parseSourceJson(), which
 * fills the fields or clears them.
 */
#include "plugins/catalogue/PluginTemplates.h"

#include "app/platform/LogEscape.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <fstream>
#include <sys/stat.h>

namespace ovrin {

namespace {

constexpr std::string_view kIdPlaceholder = "__PLUGIN_ID__";
constexpr std::string_view kNamePlaceholder = "__PLUGIN_NAME__";
// A source record is a few hundred bytes; anything far larger is not one.
constexpr std::streamoff kMaxSourceRecordBytes = 64 * 1024;

void replaceAll(std::string& text, std::string_view placeholder, std::string_view value) {
    size_t at = 0;
    while ((at = text.find(placeholder, at)) != std::string::npos) {
        text.replace(at, placeholder.size(), value);
        // Continues behind the inserted value. A value that contains the placeholder itself would
        // otherwise be found again and the loop would not end.
        at += value.size();
    }
}

// ASCII only and independent of the locale; a byte of a UTF-8 sequence counts as a word boundary.
bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

std::string luaStringEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char ch : text) {
        // Unsigned, because where char is signed a UTF-8 byte from 0x80 up would be negative, fall
        // below 0x20 and be escaped as a control byte.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\'': out += "\\'"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                // Three digits always, so a digit that follows is not read as part of the escape.
                char buf[5];
                // Byte 1 followed by the character 2 gives \0012, which Lua reads as byte 1 and
                // then "2"; \12 would be a line break. The buffer holds the backslash, three
                // digits and the terminator.
                std::snprintf(buf, sizeof buf, "\\%03u", static_cast<unsigned>(c));
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    return out;
}

std::string fillPluginTemplate(std::string_view templateText, std::string_view id, std::string_view displayName) {
    std::string text(templateText);
    // The id goes in first, so a display name that contains the id placeholder keeps it as typed.
    replaceAll(text, kIdPlaceholder, id);
    replaceAll(text, kNamePlaceholder, luaStringEscape(displayName));
    return text;
}

bool rewritePluginId(std::string& script, std::string_view oldId, std::string_view newId) {
    size_t from = 0;
    while (true) {
        const size_t at = script.find("id", from);
        if (at == std::string::npos) return false;
        const size_t after = at + 2;
        // Rules out names such as `my_id` and `idx`. A dot is no word character, so `plugin.id =
        // "a"` does match.
        const bool standsAlone =
            (at == 0 || !isWordChar(script[at - 1])) && after < script.size() && !isWordChar(script[after]);
        if (!standsAlone) {
            from = at + 1;
            continue;
        }
        size_t i = after;
        while (i < script.size() && isBlank(script[i])) ++i;
        if (i >= script.size() || script[i] != '=') {
            from = at + 1;
            continue;
        }
        ++i;
        while (i < script.size() && isBlank(script[i])) ++i;
        // A comparison such as `id == "a"` ends here, since a second '=' follows the first.
        if (i >= script.size() || script[i] != '"') {
            from = at + 1;
            continue;
        }
        const size_t open = i;
        // The value ends at the next double quote; a backslash before it has no meaning here.
        const size_t close = script.find('"', open + 1);
        if (close == std::string::npos) return false;
        if (std::string_view(script).substr(open + 1, close - open - 1) == oldId) {
            script.replace(open + 1, close - open - 1, newId);
            return true;
        }
        // Another id's value is skipped whole, so the search does not restart inside that string.
        from = close + 1;
    }
}

bool parseSourceJson(std::string_view text, SourceRecordFields& out, std::string& error) {
    out = {};
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        error = e.what();
        return false;
    }
    if (!doc.is_object()) {
        error = "not a JSON object";
        return false;
    }
    auto take = [&](const char* key, std::string& into) {
        const auto it = doc.find(key);
        if (it == doc.end()) return true;
        if (!it->is_string()) {
            error = std::string("\"") + key + "\" is not a string";
            return false;
        }
        into = it->get<std::string>();
        return true;
    };
    // A wrong type in the second field also clears the first, so a failed parse leaves no
    // half-filled record.
    if (!take("source_url", out.sourceUrl) || !take("sha256", out.sha256)) {
        out = {};
        return false;
    }
    const auto version = doc.find("plugin_version");
    if (version != doc.end()) {
        // Unlike the two fields above, a version of the wrong type is only flagged, and the record
        // stays usable.
        if (version->is_string()) out.pluginVersion = version->get<std::string>();
        else out.pluginVersionMalformed = true;
    }
    return true;
}

bool readSourceJson(const std::string& folder, SourceRecordFields& out) {
    out = {};
    const std::string path = folder + "/source.json";
    // A link or a device in place of the record is not ours to read.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string text;
    // One byte over the limit tells a file of exactly 65536 bytes, which is accepted, from a
    // longer one.
    text.resize(static_cast<size_t>(kMaxSourceRecordBytes) + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets the stream's fail bit, so the byte count decides what
    // was read, not the stream state.
    text.resize(static_cast<size_t>(in.gcount()));
    std::string error;
    if (static_cast<std::streamoff>(text.size()) > kMaxSourceRecordBytes) {
        error = "larger than 64 KiB";
    } else if (parseSourceJson(text, out, error)) {
        // A well-formed record without a source URL is untracked too, and nothing is logged for
        // it.
        return !out.sourceUrl.empty();
    }
    spdlog::warn("PluginUpdateChecker: malformed source.json at {}: {}", escapeForLog(path), escapeForLog(error));
    out = {};
    return false;
}

} // namespace ovrin
