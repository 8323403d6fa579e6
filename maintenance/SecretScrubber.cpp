#include "maintenance/SecretScrubber.h"

#include "app/platform/LogEscape.h"
#include "app/platform/TextUtil.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace ovrin {
namespace {

constexpr size_t kHeadBits = 1u << 16;
constexpr const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr const char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// The encoded forms of plug-ins' values stop here: a plug-in that stored a million strings must not make a report
// cost gigabytes. Their plain values (and the credentials, in every form) are always kept.
constexpr size_t kValueFormBudgetBytes = 32u << 20;

uint32_t load4(std::string_view text, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, text.data() + at, sizeof v);
    return v;
}

uint64_t load8(std::string_view text, size_t at) {
    uint64_t v = 0;
    std::memcpy(&v, text.data() + at, sizeof v);
    return v;
}

size_t headSlot(uint32_t head) { return (head * 2654435761u) >> 16; }

// The Base64 characters whose six bits all come from `value` when it stands `lead` bytes into a longer encoded
// text (the text before it decides the characters that straddle its start, the text after it those that straddle
// its end). Every embedding of the value in an encoded text holds one of the three leads' cores.
std::string base64Core(std::string_view value, size_t lead, const char* alphabet) {
    const size_t first = 8 * lead;
    const size_t end = first + 8 * value.size();
    std::string out;
    for (size_t k = (first + 5) / 6; 6 * k + 6 <= end; ++k) {
        unsigned v = 0;
        for (size_t b = 6 * k - first, i = 0; i < 6; ++i, ++b)
            v = (v << 1) | ((static_cast<unsigned char>(value[b / 8]) >> (7 - b % 8)) & 1u);
        out += alphabet[v];
    }
    return out;
}

// The value encoded on its own, with its last partial character and, when asked, the padding.
std::string base64Whole(std::string_view value, const char* alphabet, bool pad) {
    std::string out;
    size_t i = 0;
    for (; i + 3 <= value.size(); i += 3) {
        const uint32_t n = (static_cast<unsigned char>(value[i]) << 16) |
                           (static_cast<unsigned char>(value[i + 1]) << 8) | static_cast<unsigned char>(value[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += alphabet[(n >> s) & 63];
    }
    const size_t rest = value.size() - i;
    if (rest > 0) {
        uint32_t n = static_cast<unsigned char>(value[i]) << 16;
        if (rest == 2) n |= static_cast<unsigned char>(value[i + 1]) << 8;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        if (rest == 2) out += alphabet[(n >> 6) & 63];
        if (pad) out.append(3 - rest, '=');
    }
    return out;
}

std::string lowerHexEscapes(std::string encoded) {
    for (size_t i = 0; i + 2 < encoded.size(); ++i) {
        if (encoded[i] != '%') continue;
        for (size_t k = i + 1; k <= i + 2; ++k)
            if (encoded[k] >= 'A' && encoded[k] <= 'F') encoded[k] = static_cast<char>(encoded[k] - 'A' + 'a');
        i += 2;
    }
    return encoded;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string jsonEscaped(std::string_view value, bool asciiOnly) {
    const std::string quoted =
        nlohmann::json(std::string(value)).dump(-1, ' ', asciiOnly, nlohmann::json::error_handler_t::replace);
    return quoted.substr(1, quoted.size() - 2);
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// How an address's scheme, host and port are written in one of its forms.
struct AddressSyntax {
    std::string_view separator;            // after the scheme
    std::vector<std::string_view> ends;    // what ends the host
    std::vector<std::string_view> atSigns; // what marks user-info before the host
};

// The bytes of an address that are no secret, its scheme and host ("https://hooks.example.com"): the same in
// every address to that host, so a run of them is an ordinary piece of text, and only runs past them count. When
// the address carries user-info, only the scheme. 0 for what is not an address.
size_t publicPart(std::string_view form) {
    static const AddressSyntax kSyntaxes[] = {
        {"://", {"/", "?", "#"}, {"@"}},
        {":\\/\\/", {"\\/", "?", "#"}, {"@"}},
        {"%3A%2F%2F", {"%2F", "%3F", "%23"}, {"%40", "@"}},
    };
    size_t scheme = 0;
    while (scheme < form.size() && (std::isalnum(static_cast<unsigned char>(form[scheme])) || form[scheme] == '+' ||
                                    form[scheme] == '.' || form[scheme] == '-'))
        ++scheme;
    if (scheme == 0 || !std::isalpha(static_cast<unsigned char>(form[0]))) return 0;
    for (const AddressSyntax& syntax : kSyntaxes) {
        if (!startsWithNoCase(form.substr(scheme), syntax.separator)) continue;
        const size_t hostStart = scheme + syntax.separator.size();
        size_t hostEnd = form.size();
        for (size_t at = hostStart; at < form.size() && hostEnd == form.size(); ++at)
            for (std::string_view end : syntax.ends)
                if (startsWithNoCase(form.substr(at), end)) {
                    hostEnd = at;
                    break;
                }
        const std::string_view authority = form.substr(hostStart, hostEnd - hostStart);
        for (std::string_view at : syntax.atSigns)
            for (size_t i = 0; i + at.size() <= authority.size(); ++i)
                if (startsWithNoCase(authority.substr(i), at)) return hostStart;
        return hostEnd;
    }
    return 0;
}

} // namespace

std::vector<std::string> SecretScrubber::encodedForms(std::string_view value) {
    std::vector<std::string> forms{std::string(value)};
    const std::string percent = percentEncode(value);
    forms.push_back(percent);
    forms.push_back(lowerHexEscapes(percent));
    forms.push_back(replaceAll(percent, "%20", "+"));  // a form field
    const std::string json = jsonEscaped(value, false);
    forms.push_back(json);
    forms.push_back(jsonEscaped(value, true));
    forms.push_back(replaceAll(json, "/", "\\/"));
    forms.push_back(escapeForLog(value));
    forms.push_back(escapeLogMessage(value));
    for (const char* alphabet : {kBase64, kBase64Url}) {
        forms.push_back(base64Whole(value, alphabet, true));
        forms.push_back(base64Whole(value, alphabet, false));
        for (size_t lead = 0; lead < 3; ++lead) forms.push_back(base64Core(value, lead, alphabet));
    }
    // The value first; then each other form once, and only when it is long enough to be looked for.
    std::vector<std::string> out{std::string(value)};
    for (size_t i = 1; i < forms.size(); ++i) {
        if (forms[i].size() < kMinValueBytes) continue;
        if (std::find(out.begin(), out.end(), forms[i]) == out.end()) out.push_back(std::move(forms[i]));
    }
    return out;
}

SecretScrubber::SecretScrubber(const HeldSecrets& secrets) {
    heads_.assign(kHeadBits, false);
    for (const std::string& credential : secrets.credentials) {
        if (credential.size() < kMinValueBytes) continue;
        for (std::string& form : encodedForms(credential)) {
            // Whole as well: an address whose host is all it has is found by no run.
            if (form.size() >= kMinRunBytes) addRuns(form, publicPart(form));
            addWhole(std::move(form));
        }
    }
    size_t budget = kValueFormBudgetBytes;
    for (const std::string& value : secrets.values) {
        if (value.size() < kMinValueBytes) continue;
        std::vector<std::string> forms = encodedForms(value);
        if (budget < value.size() * 8) forms.resize(1);
        for (std::string& form : forms) {
            budget -= std::min(budget, form.size());
            if (form.size() > kPrefixBytes) addWhole(form.substr(0, kPrefixBytes));
            addWhole(std::move(form));
        }
    }
    // Longest first, so a whole value goes before its own prefix could leave the rest behind; each once.
    std::sort(needles_.begin(), needles_.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    needles_.erase(std::unique(needles_.begin(), needles_.end()), needles_.end());
    for (size_t i = 0; i < needles_.size(); ++i) {
        const uint32_t head = load4(needles_[i], 0);
        byHead_[head].push_back(static_cast<uint32_t>(i));
        heads_[headSlot(head)] = true;
    }
}

void SecretScrubber::addWhole(std::string needle) {
    if (needle.size() >= kMinValueBytes) needles_.push_back(std::move(needle));
}

void SecretScrubber::addRuns(const std::string& form, size_t from) {
    if (form.size() < from + kMinRunBytes) return;
    const auto index = static_cast<uint32_t>(forms_.size());
    forms_.push_back(form);
    for (size_t at = from; at + kMinRunBytes <= form.size(); ++at) {
        pieces_[load8(form, at)].push_back({index, static_cast<uint32_t>(at)});
        heads_[headSlot(load4(form, at))] = true;
    }
}

size_t SecretScrubber::matchAt(std::string_view text, size_t at) const {
    const uint32_t head = load4(text, at);
    if (!heads_[headSlot(head)]) return 0;
    size_t best = 0;
    if (const auto it = byHead_.find(head); it != byHead_.end()) {
        for (const uint32_t index : it->second) {
            const std::string& needle = needles_[index];
            if (text.compare(at, needle.size(), needle) == 0) {
                best = needle.size();
                break;
            }
        }
    }
    if (at + kMinRunBytes > text.size()) return best;
    const auto it = pieces_.find(load8(text, at));
    if (it == pieces_.end()) return best;
    for (const Piece& piece : it->second) {
        const std::string& form = forms_[piece.form];
        size_t length = kMinRunBytes;
        while (at + length < text.size() && piece.offset + length < form.size() &&
               text[at + length] == form[piece.offset + length])
            ++length;
        best = std::max(best, length);
    }
    return best;
}

std::string SecretScrubber::scrub(std::string_view text) const {
    std::string out(text);
    scrubInPlace(out);
    return out;
}

bool SecretScrubber::scrubInPlace(std::string& text) const {
    if (empty() || text.size() < kMinValueBytes) return false;
    const std::string_view in(text);
    std::string out;
    size_t copiedTo = 0;  // `in` up to here is in `out` already
    bool found = false;
    for (size_t at = 0; at + kMinValueBytes <= in.size();) {
        const size_t matched = matchAt(in, at);
        if (matched == 0) {
            ++at;
            continue;
        }
        if (!found) out.reserve(in.size());
        found = true;
        out.append(in.substr(copiedTo, at - copiedTo));
        out += kTag;
        at += matched;
        copiedTo = at;
    }
    if (!found) return false;
    out.append(in.substr(copiedTo));
    text.swap(out);
    return true;
}

} // namespace ovrin
