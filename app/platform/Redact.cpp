#include "app/platform/Redact.h"

#include <array>
#include <cstddef>

namespace ovrin {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` holds `word` (lower case) at `at`, ignoring ASCII case.
bool hasWordAt(std::string_view text, std::size_t at, std::string_view word) {
    if (at + word.size() > text.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (lowerAscii(text[at + i]) != word[i]) return false;
    return true;
}

std::size_t endOfWord(std::string_view text, std::size_t at) {
    while (at < text.size() && !isSpace(text[at])) ++at;
    return at;
}

// Every "http://" or "https://" up to the next white space becomes one marker. A hand-written scan rather than a
// regular expression: the standard library's matcher recurses per character and a long URL would exhaust the stack.
std::string redactUrls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t schemeEnd = 0;
        if (hasWordAt(text, i, "https://")) schemeEnd = i + 8;
        else if (hasWordAt(text, i, "http://")) schemeEnd = i + 7;
        if (schemeEnd != 0 && schemeEnd < text.size() && !isSpace(text[schemeEnd])) {
            out += "[REDACTED-URL]";
            i = endOfWord(text, schemeEnd);
            continue;
        }
        out += text[i++];
    }
    return out;
}

// The length of a secret-bearing option name with its "=" or " " at `at` ("--password=", "-token "), or 0.
std::size_t secretOptionAt(std::string_view text, std::size_t at) {
    static constexpr std::array<std::string_view, 15> kNames = {
        "password",   "passwd",     "passphrase", "pass",       "pwd",    "token",   "secret", "secret-key",
        "secret_key", "access-key", "auth",       "apikey",     "api-key", "api_key", "cookie"};
    if (at >= text.size() || text[at] != '-') return 0;
    for (const std::size_t dashes : {std::size_t{2}, std::size_t{1}}) {
        if (dashes == 2 && (at + 1 >= text.size() || text[at + 1] != '-')) continue;
        for (const std::string_view name : kNames) {
            const std::size_t end = at + dashes + name.size();
            if (hasWordAt(text, at + dashes, name) && end < text.size() && (text[end] == '=' || text[end] == ' '))
                return end + 1 - at;
        }
    }
    return 0;
}

std::string redactOptions(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t option = secretOptionAt(text, i);
        if (option != 0 && i + option < text.size() && !isSpace(text[i + option])) {
            out.append(text.substr(i, option));
            out += "[REDACTED]";
            i = endOfWord(text, i + option);
            continue;
        }
        out += text[i++];
    }
    return out;
}

} // namespace

std::string redactSecrets(const std::string& text) { return redactOptions(redactUrls(text)); }

} // namespace ovrin
