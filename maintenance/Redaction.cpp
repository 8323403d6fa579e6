#include "maintenance/Redaction.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <spdlog/spdlog.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ovrin {

namespace {

// The expressions below run on text that anyone can put into the log (a host name, a server's reply, a file name),
// so their cost must not depend on how hostile a line is. Three bounds give that:
// - each line is cut to kLineLimit bytes before any rule sees it: several rules (the e-mail run, the lazy socket
//   path) try every start position of a line, which is quadratic in the line's length; 4 KiB keeps even the worst
//   line at a few milliseconds, while no line the program writes is that long;
// - the match and depth limits stop a rule that backtracks without end; the line is then withheld whole;
// - the expressions are JIT-compiled once per process.
constexpr size_t kLineLimit = kRedactionLineLimit;
constexpr uint32_t kMatchLimit = 100'000;  // a 4 KiB line needs a few thousand at most
constexpr uint32_t kDepthLimit = 10'000;

constexpr std::string_view kWithheldLine = "[REDACTED]";
constexpr std::string_view kPrivateKeyLine = "[REDACTED-PRIVATE-KEY]";
constexpr std::string_view kCutMark = " [TRUNCATED]";
// What ends a word at a cut: white space, and the quotes and angle brackets that no address holds unencoded.
constexpr std::string_view kWordBreaks = " \t\"'<>";
// Base64 lines this long are key material or tokens, never prose (a PEM body line holds 64).
constexpr size_t kBase64LineMin = 40;

struct RuleText {
    const char* pattern;
    uint32_t options;
    const char* replacement;  // pcre2_substitute syntax: "$1" is the first group, "$$" a dollar
};

constexpr uint32_t kCaseless = PCRE2_CASELESS;

// A value as an assignment gives it: double-quoted with its escapes, single-quoted, or the rest of the word.
#define OVRIN_VALUE R"((?:"(?:[^"\\]++|\\.)*+"?|'[^']*+'?|\S++))"
// A value as an option gives it, inside a quoted word of its own ("'-pS3cret'"): quoted, or a word that ends at a
// quote unless the quote opens and closes a part of it ("-pab'cd'"), and at what ends a shell command.
#define OVRIN_OPTION_VALUE \
    R"((?:"(?:[^"\\]++|\\.)*+"?|'[^']*+'?|[^\s"';&|]++(?:(?:'[^'\s]*+'|"[^"\s]*+")[^\s"';&|]*+)*+))"

// Applied in this order, each to the output of the one before.
const std::array<RuleText, 28> kRules{{
    // "Authorization: Bearer abc", "proxy-authorization: Basic dXNlcjpwYXNz": the header, its scheme and its
    // credentials. A quote after the name lets a JSON header map through too.
    {R"(\b(?:proxy-)?authorization["']?\s*:\s*\S+(?:[ \t]+\S+)?)", kCaseless, "[REDACTED-SECRET]"},
    // The user-info of an address, a %-encoded password included; the greedy run ends at the authority's last "@".
    {R"(\b([a-z][a-z0-9+.-]*://)[^\s/?#]*@(?:\[[0-9a-f:.]*\]|[^\s/?#:@\[\]]*))", kCaseless,
     "$1[REDACTED-USER]@[REDACTED-HOST]"},
    // The same without a scheme ("deploy:pw@host", as scp and rsync take it): the greedy run ends at the word's
    // last "@", so a password holding "@" or "!" goes whole.
    {R"((?<![\w.+%-])[A-Za-z0-9._-]+:(?!//)\S*@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*)", 0,
     "[REDACTED-USER]:[REDACTED-SECRET]@[REDACTED-HOST]"},
    // A cookie header's value is a list of pairs with spaces between them: the rest of the line goes.
    {R"(\b((?:set-)?cookie["']?\s*:)\s*\S.*)", kCaseless, "$1 [REDACTED-SECRET]"},
    // A quote may close the key (JSON); a quoted value goes whole, spaces and all. The key names are those of
    // passwords, tokens, secret keys ("secret_key", "secretKey", an S3 tool's "aws_secret_key") and API keys
    // ("api_key", "apikey", the "X-Api-Key" header).
    {R"((?:password|passphrase|passwd|pwd|token|secret(?:[_-]?key)?|api[_-]?key)["']?\s*[=:]\s*)" OVRIN_VALUE,
     kCaseless, "[REDACTED-SECRET]"},
    // Long options that take the secret as the next word ("--password 'x'").
    {R"((--(?:password|passphrase|passwd|pass|token|secret|api-?key))\s+(?!-))" OVRIN_OPTION_VALUE, kCaseless,
     "$1 [REDACTED-SECRET]"},
    // Tokens that carry no key name: GitHub's ("ghp_", "gho_", ... and fine-grained "github_pat_"), Slack's
    // ("xoxb-", "xoxp-", ...) and JSON web tokens (a header, a payload and a signature in Base64url, the header's
    // JSON object opening as "eyJ"). Their shapes are fixed by the issuer, so they are found wherever they stand.
    {R"(\b(?:gh[pousr]_[A-Za-z0-9]{16,}|github_pat_[A-Za-z0-9_]{16,}|xox[abepors]-[A-Za-z0-9-]{8,}|)"
     R"(eyJ[A-Za-z0-9_-]{2,}\.[A-Za-z0-9_-]{2,}\.[A-Za-z0-9_-]*))",
     0, "[REDACTED-TOKEN]"},
    // A signed address's signature ("sig=" of shared-access links).
    {R"((\bsig=)[^&\s#"']+)", kCaseless, "$1[REDACTED-SECRET]"},
    // sshpass's password option takes the next word, whatever it is.
    {R"((\bsshpass\s+(?:-[A-Za-z]\S*\s+)*?)-p\s+)" OVRIN_OPTION_VALUE, 0, "$1-p [REDACTED-SECRET]"},
    // A password glued to its option, as database clients take it ("-pS3cret", "-p'S3 cret'"); a number there is
    // a port, and the options of find and openssl that begin with "-p" are none.
    {R"((?<![^\s"'=])-p(?!\d+\b|(?:rint[0f]?|rune|ath|erm|ass(?:in|out)|ub(?:in|out)|ort|id)\b))" OVRIN_OPTION_VALUE, 0, "-p[REDACTED-SECRET]"},
    // OpenSSL's password sources give the password itself after "pass:".
    {R"((?<![\w-])pass:(?!\s))" OVRIN_OPTION_VALUE, 0, "pass:[REDACTED-SECRET]"},
    // A user option's value: "user:password" for curl and its kin, a user name for database clients ("-u root").
    // A number there is a user id.
    {R"(((?<![^\s"'=])-u\s*|(?<![^\s"'=])--user(?:\s+|=)))"
     R"((?:'[^'\s:]*:[^']*+'?|"[^"\s:]*:(?:[^"\\]++|\\.)*+"?|[^\s"':]+:\S*+))",
     0, "$1[REDACTED-USER]:[REDACTED-SECRET]"},
    {R"(((?<![^\s"'=])-u\s+|(?<![^\s"'=])--user(?:\s+|=))(?!\[REDACTED-|\d+\b))" OVRIN_OPTION_VALUE, 0,
     "$1[REDACTED-USER]"},
    {R"((?:(?:aws[_-]?)?(?:secret[_-]?)?access[_ -]?key(?:[_ -]?id)?|(?:x-amz-)?(?:credential|signature)|)"
     R"(x-amz-security-token)["']?\s*[=:]\s*)" OVRIN_VALUE,
     kCaseless, "[REDACTED-S3-CREDENTIAL]"},
    // After the S3 names, which keep their tag: variables and options whose name holds one of those words, as a
    // shell or an environment takes them ("SSHPASS=", "PGPASSWORD_FILE=", "MY_TOKEN_V2=", "CLIENT_SECRETS="): with
    // "=" only, since "passed: 3" is prose.
    {R"((?:pass|token|secret)[a-z0-9_.-]*["']?\s*=\s*)" OVRIN_VALUE, kCaseless, "[REDACTED-SECRET]"},
    {R"(\b(?:AKIA|ASIA|AGPA|AIDA|AROA|AIPA|ANPA|ANVA)[A-Z0-9]{16}\b)", 0, "[REDACTED-S3-KEY-ID]"},
    {R"([a-zA-Z0-9._-]+@[a-zA-Z0-9.-]+)", 0, "[REDACTED-USER]@[REDACTED-HOST]"},
    {R"(/(home|Users)/[^\s/]+)", 0, "/$1/[REDACTED-USER]"},
    {R"(C:\\Users\\[^\s\\]+)", kCaseless, R"(C:\Users\[REDACTED-USER])"},
    {R"(\b\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}\b)", 0, "[REDACTED-IP]"},
    // 1Password's agent socket in its macOS group container.
    {R"([^\s'"]*\bGroup Containers/2BUA8C4S2C\.com\.1password/t/agent\.sock)", 0, "[REDACTED-AGENT-SOCK]"},
    {R"(/tmp/ssh-[A-Za-z0-9]+/agent\.\d+)", 0, "[REDACTED-AGENT-SOCK]"},
    {R"(/[^\n\r'"]+?\.sock\b)", 0, "[REDACTED-AGENT-SOCK]"},
    {R"(\\\\\.\\pipe\\[^\s'"]+)", 0, "[REDACTED-AGENT-PIPE]"},
    {R"(SHA256:[A-Za-z0-9+/]+=*)", 0, "[REDACTED-FP]"},
    {R"(\b[a-f0-9]{32}\b)", 0, "[REDACTED-FP]"},
    // Slack's incoming webhooks.
    {R"((https?://hooks\.slack\.com)/\S*)", kCaseless, "$1/[REDACTED-WEBHOOK]"},
    // Discord's webhooks, on its current and its former domain, with or without a label such as "canary.".
    {R"((https?://(?:[a-z0-9-]+\.)?(?:discord\.com|discordapp\.com))/api/webhooks/\S*)", kCaseless,
     "$1/api/webhooks/[REDACTED-WEBHOOK]"},
}};

#undef OVRIN_VALUE
#undef OVRIN_OPTION_VALUE

// The armour lines of a private key: PEM ("-----BEGIN RSA PRIVATE KEY-----") and the four-dash form of other
// tools. Only the start of the marker is required, so a line cut after "KEY" still counts.
constexpr const char* kKeyBegin = R"(-{4,5} ?BEGIN [A-Z0-9 ]{0,40}PRIVATE KEY)";
constexpr const char* kKeyEnd = R"(-{4,5} ?END [A-Z0-9 ]{0,40}PRIVATE KEY)";

// A key name and its sign that end a line ("password:" and the value on the next line). On the whole text the
// secret rules would reach across the line feed; line by line, the next line's first word is taken instead.
constexpr const char* kDanglingKey =
    R"((?:password|passphrase|passwd|pwd|token|secret(?:[_-]?key)?|api[_-]?key|authorization|cookie|)"
    R"(access[_ -]?key(?:[_ -]?id)?|credential|signature)["']?\s*[=:]\s*$)";
// The same for a header whose value breaks after its scheme ("Authorization: Bearer" and the token on the next
// line). Tried on the line as it came, since the rules turn the header and its scheme into one tag.
constexpr const char* kDanglingScheme =
    R"(\b(?:proxy-)?authorization["']?\s*:\s*(?:bearer|basic|digest|token|negotiate|ntlm|aws4-hmac-sha256)\s*$)";
// The value on the next line, with the scheme of an authorization header when the header's line ended before it.
constexpr const char* kDanglingValue =
    R"(^(\s*)(?:(?i:bearer|basic|digest|token|negotiate|ntlm)[ \t]+)?(?:"(?:[^"\\]++|\\.)*+"?|\S+))";

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
using Code = std::unique_ptr<pcre2_code, CodeDeleter>;

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

Code compile(const char* pattern, uint32_t options) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, options, &error, &offset,
                            nullptr));
    if (!code) {
        std::array<PCRE2_UCHAR, 256> message{};
        pcre2_get_error_message(error, message.data(), message.size());
        spdlog::error("Redaction: rule {} does not compile at {}: {}", pattern, offset,
                      reinterpret_cast<const char*>(message.data()));
        return code;
    }
    // Without JIT (a build or a machine that lacks it) the interpreter matches the same, under the same limits.
    pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
    return code;
}

// Compiled once per process (thread-safe static initialisation), read-only afterwards.
struct RuleSet {
    struct Rule {
        Code code;
        std::string replacement;
    };
    std::vector<Rule> rules;
    Code keyBegin;
    Code keyEnd;
    Code danglingKey;
    Code danglingScheme;
    Rule danglingValue;
    pcre2_match_context* context = nullptr;
    bool usable = true;  // false when a rule did not compile: every line is then withheld

    RuleSet() {
        for (const RuleText& text : kRules) {
            Rule rule{compile(text.pattern, text.options), text.replacement};
            usable = usable && rule.code;
            rules.push_back(std::move(rule));
        }
        keyBegin = compile(kKeyBegin, kCaseless);
        keyEnd = compile(kKeyEnd, kCaseless);
        danglingKey = compile(kDanglingKey, kCaseless);
        danglingScheme = compile(kDanglingScheme, kCaseless);
        danglingValue = {compile(kDanglingValue, 0), "$1[REDACTED-SECRET]"};
        context = pcre2_match_context_create(nullptr);
        usable = usable && keyBegin && keyEnd && danglingKey && danglingScheme && danglingValue.code && context;
        if (context) {
            pcre2_set_match_limit(context, kMatchLimit);
            pcre2_set_depth_limit(context, kDepthLimit);
        }
    }
    ~RuleSet() { pcre2_match_context_free(context); }
    RuleSet(const RuleSet&) = delete;
    RuleSet& operator=(const RuleSet&) = delete;
};

const RuleSet& ruleSet() {
    static const RuleSet set;
    return set;
}

enum class Found { No, Yes, Error };

Found search(const RuleSet& set, const Code& code, std::string_view line, pcre2_match_data* data,
             PCRE2_SIZE start = 0) {
    const int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), start, 0, data,
                               set.context);
    if (rc >= 0) return Found::Yes;
    return rc == PCRE2_ERROR_NOMATCH ? Found::No : Found::Error;
}

// Every match of `rule` in `line` replaced; false on any matching error (the match limit above all).
bool substitute(const RuleSet& set, const RuleSet::Rule& rule, std::string& line, pcre2_match_data* data,
                std::string& scratch) {
    const auto subject = reinterpret_cast<PCRE2_SPTR>(line.data());
    const auto replacement = reinterpret_cast<PCRE2_SPTR>(rule.replacement.data());
    const uint32_t options = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH;
    // Room for a line twice as long plus tags; the rare longer result is retried once at its reported size.
    scratch.resize(line.size() * 2 + 256);
    for (int attempt = 0; attempt < 2; ++attempt) {
        PCRE2_SIZE length = scratch.size();
        const int rc = pcre2_substitute(rule.code.get(), subject, line.size(), 0, options, data, set.context,
                                        replacement, rule.replacement.size(),
                                        reinterpret_cast<PCRE2_UCHAR*>(scratch.data()), &length);
        if (rc == 0) return true;  // nothing matched: the line stays as it is
        if (rc > 0) {
            scratch.resize(length);
            line.swap(scratch);
            return true;
        }
        if (rc != PCRE2_ERROR_NOMEMORY) return false;
        scratch.resize(length + 1);
    }
    return false;
}

bool isBase64Line(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.size() < kBase64LineMin) return false;
    size_t padding = 0;
    while (padding < 2 && !line.empty() && line.back() == '=') {
        line.remove_suffix(1);
        ++padding;
    }
    for (const char c : line) {
        const bool base64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                            c == '/';
        if (!base64) return false;
    }
    return true;
}

bool isBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Key material inside a line: a run of kBase64LineMin or more Base64 characters (a private key's body line printed
// with a log line's prefix, without its armour; a secret key alone) mixing upper case, lower case and digits, which
// words, paths and hexadecimal digests do not. The run and its padding become one tag.
void maskKeyMaterial(std::string& line) {
    std::string out;
    size_t copiedTo = 0;
    for (size_t at = 0; at < line.size();) {
        if (!isBase64Char(line[at]) || (at > 0 && isBase64Char(line[at - 1]))) {
            ++at;
            continue;
        }
        size_t end = at;
        bool upper = false, lower = false, digit = false;
        for (; end < line.size() && isBase64Char(line[end]); ++end) {
            const char c = line[end];
            upper = upper || (c >= 'A' && c <= 'Z');
            lower = lower || (c >= 'a' && c <= 'z');
            digit = digit || (c >= '0' && c <= '9');
        }
        if (end - at >= kBase64LineMin && upper && lower && digit) {
            for (int padding = 0; padding < 2 && end < line.size() && line[end] == '='; ++padding) ++end;
            out.append(line, copiedTo, at - copiedTo);
            out += kPrivateKeyLine;
            copiedTo = end;
        }
        at = end;
    }
    if (copiedTo == 0) return;
    out.append(line, copiedTo);
    line.swap(out);
}

// Never cuts inside a UTF-8 sequence: the cut line stays valid UTF-8 when the line was. A word that the cut splits
// goes whole, so a secret straddling the cut cannot leave its first half behind: in "https://admin:S3cr" the "@"
// that marks the user-info lies past the cut, and no rule would see it. A line of one word is cut where it is.
std::string_view cutLine(std::string_view line, bool& cut) {
    cut = line.size() > kLineLimit;
    if (!cut) return line;
    size_t end = kLineLimit;
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
    if (kWordBreaks.find(line[end]) == std::string_view::npos) {
        const size_t wordBreak = line.substr(0, end).find_last_of(kWordBreaks);
        if (wordBreak != std::string_view::npos) end = wordBreak;
    }
    return line.substr(0, end);
}

class LineRedactor {
public:
    explicit LineRedactor(const RuleSet& set) : set_(set), data_(pcre2_match_data_create(4, nullptr)) {}

    // One line without its line feed, redacted, appended to `out`.
    void redact(std::string_view original, std::string& out) {
        bool cut = false;
        const std::string_view line = cutLine(original, cut);
        if (!set_.usable || !data_) {
            out += kWithheldLine;
            return;
        }
        // A line replaced whole keeps its carriage return, so a CRLF text stays one.
        const std::string_view lineEnd = !line.empty() && line.back() == '\r' ? "\r" : "";
        // The value a key on the line before left for this one is this line's, whatever becomes of the line.
        const bool valueExpected = std::exchange(valueExpected_, false);
        switch (privateKeyLine(line)) {
        case Found::Yes:
            (out += kPrivateKeyLine) += lineEnd;
            return;
        case Found::Error:
            (out += kWithheldLine) += lineEnd;
            return;
        case Found::No:
            break;
        }
        const Found scheme = search(set_, set_.danglingScheme, line, data_.get());
        line_.assign(line);
        bool ok = scheme != Found::Error;
        for (size_t i = 0; ok && i < set_.rules.size(); ++i)
            ok = substitute(set_, set_.rules[i], line_, data_.get(), scratch_);
        if (ok) maskKeyMaterial(line_);
        // After the rules: taken first, the value would hide a key the line itself names ("Authorization: Bearer
        // abc" under a dangling "password:" would lose only its header name, and the token would pass).
        ok = ok && (!valueExpected || substitute(set_, set_.danglingValue, line_, data_.get(), scratch_));
        const Found dangling = ok ? search(set_, set_.danglingKey, line_, data_.get()) : Found::Error;
        if (dangling == Found::Error) {
            (out += kWithheldLine) += lineEnd;
            return;
        }
        valueExpected_ = dangling == Found::Yes || scheme == Found::Yes;
        out += line_;
        if (cut) out += kCutMark;
    }

private:
    // Yes for the lines of an armoured private key, from its BEGIN line to its END line (or to the end of the text
    // when the key was cut), and for bare Base64 lines (key bodies whose armour is outside the tail).
    Found privateKeyLine(std::string_view line) {
        if (insideKey_) {
            const Found end = search(set_, set_.keyEnd, line, data_.get());
            if (end == Found::Error) return Found::Error;
            insideKey_ = end == Found::No;
            return Found::Yes;
        }
        const Found begin = search(set_, set_.keyBegin, line, data_.get());
        if (begin == Found::Error) return Found::Error;
        if (begin == Found::Yes) {
            // An escaped key on one line ("-----BEGIN ...\n...\n-----END ...") closes where it opened.
            const PCRE2_SIZE after = pcre2_get_ovector_pointer(data_.get())[1];
            const Found end = search(set_, set_.keyEnd, line, data_.get(), after);
            if (end == Found::Error) return Found::Error;
            insideKey_ = end == Found::No;
            return Found::Yes;
        }
        return isBase64Line(line) ? Found::Yes : Found::No;
    }

    const RuleSet& set_;
    MatchData data_;
    bool insideKey_ = false;
    bool valueExpected_ = false;  // the previous line ended in a key name and its sign
    std::string line_;
    std::string scratch_;
};

} // namespace

std::string redactSensitive(std::string_view text) {
    std::string out;
    if (text.empty()) return out;
    out.reserve(text.size() + text.size() / 8);
    LineRedactor redactor(ruleSet());
    size_t start = 0;
    while (start <= text.size()) {
        const size_t feed = text.find('\n', start);
        const size_t end = feed == std::string_view::npos ? text.size() : feed;
        if (end > start || feed != std::string_view::npos) redactor.redact(text.substr(start, end - start), out);
        if (feed == std::string_view::npos) break;
        out += '\n';
        start = feed + 1;
    }
    return out;
}

} // namespace ovrin
