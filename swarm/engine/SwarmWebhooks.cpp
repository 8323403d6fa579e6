/*
 * Turns an alert notification into the JSON text a webhook receives, and holds the helpers for
 * checking, naming and redacting a webhook. A payload takes two steps: buildAlertContext gathers
 * plain strings from the notification, its live instance and the snapshot, then
 * buildWebhookPayload renders the message text from that context and wraps it in the Slack,
 * Discord or generic shape. Template text is expanded before the JSON is built, so escaping is
 * left to the JSON library. The functions work on their arguments alone, and nothing here sends a
 * request or writes to storage.
 */
#include "swarm/engine/SwarmWebhooks.h"

#include "app/platform/HttpClient.h"
#include "app/platform/StringTrim.h"
#include "swarm/engine/SwarmMetrics.h"
#include "swarm/engine/SwarmSnapshot.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <ctime>

namespace ovrin::swarm {

namespace {

using Json = nlohmann::json;

constexpr int64_t kTicksPerSecond = 10'000'000;
// With a context whose summary is "disk full" and whose cluster is "prod", a resolved alert reads
// "Resolved: disk full", a dash, then "prod"; an unresolved one starts with the severity label
// instead.
constexpr const char* kChatTemplate =
    "{{#resolved}}Resolved{{/resolved}}{{^resolved}}{{severity}}{{/resolved}}: {{summary}} \xE2\x80\x94 {{cluster}}";
constexpr const char* kGenericTemplate = "{{summary}}";
constexpr const char* kSlackHost = "hooks.slack.com";

// Values come from Docker output, rules and user input: bytes that are not UTF-8 become U+FFFD instead of throwing.
std::string dumpCompact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Zero means no time was set and gives an empty string rather than 1970. A time the C library
// cannot convert also gives an empty string.
std::string utcTimeText(int64_t ticks) {
    if (ticks == 0) return {};
    int64_t seconds = ticks / kTicksPerSecond;
    // Integer division rounds towards zero, so times before 1970 need one second less when a
    // fraction is left: -15,000,000 ticks divides to -1, and the step down to -2 gives 23:59:58.
    if (ticks % kTicksPerSecond < 0) --seconds;
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // gmtime_r fills the local tm, whereas gmtime would return a buffer shared between threads.
    if (!gmtime_r(&t, &tm)) return {};
    char text[64];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::string(text, n);
}

// Changes only the bytes A to Z, so the result does not depend on the locale and multi-byte UTF-8
// characters pass through intact.
std::string asciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Expects context.stack and context.service to be set already. When no service matches both,
// running and desired stay empty, which sets an unknown service apart from one with zero replicas.
void fillReplicaCounts(AlertContext& context, const SwarmSnapshot& snapshot) {
    for (const SwarmService& service : snapshot.services) {
        if (service.name != context.service || service.stack != context.stack) continue;
        // Counted only once a service has matched. The return below ends the loop at that first
        // match, so the tally is built at most once.
        const auto counts = countReplicasByService(snapshot);
        const auto it = counts.find(service.id);
        // A service without an entry in the tally gets the default ReplicaCounts.
        const ReplicaCounts tally = it == counts.end() ? ReplicaCounts{} : it->second;
        context.running = std::to_string(tally.running);
        context.desired = std::to_string(tally.desired);
        return;
    }
}

bool isResolved(const AlertNotification& n) {
    return n.kind == static_cast<int32_t>(AlertNotificationKind::Resolved);
}

std::string slackBody(const AlertNotification& n, const AlertContext& context, const std::string& text) {
    const char* color = "#808080";
    // Resolved is tested first, so a resolved alert with severity 2 is shown as good, not danger.
    // Severities other than 1 and 2 keep the grey default.
    if (context.resolved)
        color = "good";
    else if (n.severity == 1)
        color = "warning";
    else if (n.severity == 2)
        color = "danger";
    Json attachment = Json::object();
    attachment["color"] = color;
    if (!context.cluster.empty()) attachment["footer"] = context.cluster;
    attachment["text"] = text;
    Json body = Json::object();
    body["attachments"] = Json::array({attachment});
    body["text"] = text;
    return dumpCompact(body);
}

std::string discordBody(const AlertNotification& n, const AlertContext& context, const std::string& text) {
    int64_t color = 9807270;
    if (context.resolved)
        color = 3066993;
    else if (n.severity == 1)
        color = 15965202;
    else if (n.severity == 2)
        color = 15158332;
    Json embed = Json::object();
    embed["color"] = color;
    embed["description"] = text;
    // The title falls back to the summary when the notification has none; the description carries
    // the rendered text either way.
    embed["title"] = n.title.empty() ? context.summary : n.title;
    Json body = Json::object();
    body["content"] = text;
    body["embeds"] = Json::array({embed});
    return dumpCompact(body);
}

// Writes the same set of keys for every alert, with empty strings for what is unknown, so a
// receiver need not test for missing ones. The values of running, desired and value are strings,
// not numbers.
std::string genericBody(const AlertNotification& n, const AlertContext& c, const std::string& text) {
    Json body = Json::object();
    body["body"] = n.body;
    body["cluster"] = c.cluster;
    body["desired"] = c.desired;
    // Set before the loop so that a notification without fingerprints still sends an empty array;
    // push_back alone would leave the key out.
    body["fingerprints"] = Json::array();
    for (const std::string& fingerprint : n.fingerprints) body["fingerprints"].push_back(fingerprint);
    body["firedAt"] = c.firedAt;
    body["foldedCount"] = n.foldedCount;
    body["kind"] = c.resolved ? "resolved" : "fired";
    body["node"] = c.node;
    body["rule"] = c.rule;
    body["running"] = c.running;
    body["schema"] = "ovrin.swarm.alert/v1";
    body["service"] = c.service;
    body["severity"] = c.severity;
    body["stack"] = c.stack;
    body["summary"] = c.summary;
    body["text"] = text;
    body["title"] = n.title;
    body["value"] = c.value;
    return dumpCompact(body);
}

// Returns the first problem found, so the order matters: the URL must be present and have a host
// before its scheme and format are looked at.
std::optional<FormIssue> urlIssue(const WebhookConfig& form, const std::string& rawUrl) {
    const std::string url = trimSpacesAndTabs(rawUrl);
    if (url.empty()) return FormIssue{"url", "Paste the webhook URL.", true};
    if (http::urlHost(url).empty()) return FormIssue{"url", "That URL has no host.", true};
    const bool loopback = http::isLoopbackHttpUrl(url);
    if (!loopback && asciiLower(url).rfind("https://", 0) != 0)
        return FormIssue{"url", "The URL must be https. Anything else would send the credential in the clear.", true};
    // A local endpoint may imitate either chat service, so the format hints below are not applied
    // to it.
    if (loopback) return std::nullopt;
    if (form.format == static_cast<int32_t>(WebhookFormat::Slack) && url.find(kSlackHost) == std::string::npos)
        return FormIssue{"url",
                         "This does not look like a Slack URL. That is fine for a Slack-compatible endpoint \xE2\x80\x94 "
                         "otherwise check the format.",
                         false};
    if (form.format == static_cast<int32_t>(WebhookFormat::Discord) && url.find("discord") == std::string::npos)
        return FormIssue{"url", "This does not look like a Discord URL. Check the format if delivery is rejected.",
                         false};
    return std::nullopt;
}

} // namespace

AlertContext buildAlertContext(const AlertNotification& notification,
                               const std::map<std::string, AlertInstance>& instancesByFingerprint,
                               const std::string& cluster, const SwarmSnapshot* snapshot) {
    AlertContext context;
    context.cluster = cluster;
    context.severity = severityLabel(notification.severity);
    context.resolved = isResolved(notification);
    // This is the fallback text; a live instance with its own summary replaces it further down.
    context.summary = notification.body.empty() ? notification.title : notification.body;

    const AlertInstance* instance = nullptr;
    // A notification may fold several alerts together. The first fingerprint, in the
    // notification's order, that still has an instance supplies the details for the whole message.
    for (const std::string& fingerprint : notification.fingerprints) {
        const auto it = instancesByFingerprint.find(fingerprint);
        if (it != instancesByFingerprint.end()) {
            instance = &it->second;
            break;
        }
    }
    // Without a live instance, only the cluster, severity, resolved flag and summary are filled
    // in.
    if (!instance) return context;

    context.rule = instance->ruleId;
    context.value = formatAlertValue(instance->value);
    context.firedAt = utcTimeText(instance->firedAt);
    if (!instance->summary.empty()) context.summary = instance->summary;
    // The key is split at its first slash: "shop/api" gives stack "shop" and service "api", and a
    // key such as "worker1" is taken as a node. Replica counts are looked up only for the first
    // kind.
    const size_t slash = instance->instanceKey.find('/');
    if (slash == std::string::npos) {
        context.node = instance->instanceKey;
        return context;
    }
    context.stack = instance->instanceKey.substr(0, slash);
    context.service = instance->instanceKey.substr(slash + 1);
    if (snapshot) fillReplicaCounts(context, *snapshot);
    return context;
}

namespace {

// Sections nest by recursion; a template typed into the editor must not be able to run the stack out, so sections
// deeper than this render nothing.
constexpr int kMaxSectionDepth = 32;

// Copies literal text up to each tag, then handles the tag and moves pos past it. Inserted values
// are not scanned again, so braces inside a summary stay as they are.
std::string renderTemplate(const std::string& tmpl, const AlertContext& context, int depth) {
    std::string out;
    size_t pos = 0;
    while (pos < tmpl.size()) {
        const size_t open = tmpl.find("{{", pos);
        if (open == std::string::npos) break;
        out.append(tmpl, pos, open - pos);
        const size_t close = tmpl.find("}}", open + 2);
        if (close == std::string::npos) {
            // An opening "{{" that is never closed is kept as literal text, together with
            // everything after it.
            out.append(tmpl, open, std::string::npos);
            return out;
        }
        const std::string tag = trimWhitespace(std::string_view(tmpl).substr(open + 2, close - open - 2));
        pos = close + 2;
        // Empty tags and end tags without a matching section produce no output.
        if (tag.empty() || tag[0] == '/') continue;
        if (tag[0] == '#' || tag[0] == '^') {
            const std::string name = tag.substr(1);
            const std::string endTag = "{{/" + name + "}}";
            const size_t end = tmpl.find(endTag, pos);
            // A section without an end tag runs to the end of the template. The end tag is matched
            // exactly, without inner spaces.
            const size_t bodyEnd = end == std::string::npos ? tmpl.size() : end;
            const std::string body = tmpl.substr(pos, bodyEnd - pos);
            pos = end == std::string::npos ? tmpl.size() : end + endTag.size();
            const bool condition = name == "resolved" && context.resolved;
            // "resolved" is the only name that can be true. For any other name, a "#" section is
            // dropped and a "^" section is rendered. Depth starts at 0, so 32 nested levels render
            // and the 33rd does not.
            if (condition == (tag[0] == '#') && depth < kMaxSectionDepth)
                out += renderTemplate(body, context, depth + 1);
            continue;
        }
        std::string value;
        // Unknown variable names render as nothing.
        if (alertContextValue(context, tag, value)) out += value;
    }
    if (pos < tmpl.size()) out.append(tmpl, pos, std::string::npos);
    return out;
}

} // namespace

std::string renderWebhookTemplate(const std::string& tmpl, const AlertContext& context) {
    return renderTemplate(tmpl, context, 0);
}

// The webhook's own template wins over the built-in one for its format.
std::string webhookMessageText(const WebhookConfig& webhook, const AlertContext& context) {
    if (!webhook.bodyTemplate.empty()) return renderWebhookTemplate(webhook.bodyTemplate, context);
    const bool chat = webhook.format == static_cast<int32_t>(WebhookFormat::Slack) ||
                      webhook.format == static_cast<int32_t>(WebhookFormat::Discord);
    return renderWebhookTemplate(chat ? kChatTemplate : kGenericTemplate, context);
}

std::string buildWebhookPayload(const WebhookConfig& webhook, const AlertNotification& notification,
                                const AlertContext& context) {
    const std::string text = webhookMessageText(webhook, context);
    if (webhook.format == static_cast<int32_t>(WebhookFormat::Slack)) return slackBody(notification, context, text);
    if (webhook.format == static_cast<int32_t>(WebhookFormat::Discord))
        return discordBody(notification, context, text);
    return genericBody(notification, context, text);
}

// Keeps the host so that the webhook can still be recognised, and drops the rest of the URL, where
// the credential sits. A URL without a readable host is replaced entirely.
std::string redactWebhookUrl(const std::string& url) {
    if (url.empty()) return {};
    const std::string host = http::urlHost(url);
    if (host.empty()) return "[REDACTED-WEBHOOK-URL]";
    return host + "/[REDACTED]";
}

std::string webhookCredentialRef(const WebhookConfig& webhook) {
    return "swarm-webhook:" + webhook.id;
}

// A stored reference takes precedence over the one derived from the id, so an existing entry is
// still found under its own key.
std::string webhookUrlKey(const WebhookConfig& webhook) {
    return webhook.credentialRef.empty() ? webhookCredentialRef(webhook) : webhook.credentialRef;
}

// Built on the URL key, so both entries share one prefix: id "w1" without a stored reference gives
// "swarm-webhook:w1:headers".
std::string webhookHeadersKey(const WebhookConfig& webhook) {
    return webhookUrlKey(webhook) + ":headers";
}

// Collects the issues in form order, with at most one each for the name, URL, headers and
// severity.
FormIssues validateWebhook(const WebhookConfig& form, const std::string& url,
                           const std::vector<WebhookConfig>& existing) {
    FormIssues issues;
    const std::string name = trimSpacesAndTabs(form.name);
    if (name.empty()) {
        issues.push_back({"name", "Give the webhook a name.", true});
    } else {
        const std::string folded = asciiLower(name);
        for (const WebhookConfig& other : existing) {
            // The entry with the form's own id is skipped, otherwise saving an edit under an
            // unchanged name would clash with itself. Names are compared trimmed and without
            // regard to ASCII case, so " Ops" matches "ops".
            if (other.id == form.id || asciiLower(trimSpacesAndTabs(other.name)) != folded) continue;
            issues.push_back({"name", "Another webhook is already called " + other.name + ".", true});
            break;
        }
    }
    if (auto issue = urlIssue(form, url)) issues.push_back(std::move(*issue));
    for (const auto& [headerName, value] : form.headers) {
        if (!trimSpacesAndTabs(headerName).empty()) continue;
        issues.push_back({"headers", "A header has no name.", true});
        break;
    }
    if (form.minSeverity == 0)
        issues.push_back(
            {"severity", "Every alert will be posted, including Info. That is a lot of traffic for a busy cluster.",
             false});
    return issues;
}

// Whole numbers print without a fraction, others with up to six decimals and no trailing zeros:
// 3.0 gives "3", and 2.5 is printed as "2.500000" and cut to "2.5".
std::string formatAlertValue(double value) {
    // 2^63 is exact as a double; anything at or past it (or NaN) cannot be converted without overflow.
    constexpr double kInt64Bound = 9223372036854775808.0;
    if (std::isfinite(value) && value >= -kInt64Bound && value < kInt64Bound) {
        const auto whole = static_cast<int64_t>(value);
        if (static_cast<double>(whole) == value) return std::to_string(whole);
    }
    // The longest finite double needs 309 digits, a sign, a point and six decimals, which fits.
    char buffer[512];
    const int n = std::snprintf(buffer, sizeof buffer, "%f", value);
    std::string text(buffer, n > 0 ? std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1) : 0);
    // Infinity and NaN have no point and are returned as printed; the trimming below is only for
    // decimals.
    if (text.find('.') == std::string::npos) return text;
    while (text.size() > 1 && text.back() == '0') text.pop_back();
    // When every decimal was zero the point is left over: 0.0000001 prints as "0.000000", becomes
    // "0." and ends as "0".
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

// Returns false and leaves out untouched for an unknown name. The resolved flag is not a variable;
// templates reach it only through sections.
bool alertContextValue(const AlertContext& context, const std::string& name, std::string& out) {
    static const std::pair<const char*, std::string AlertContext::*> kVariables[] = {
        {"cluster", &AlertContext::cluster}, {"stack", &AlertContext::stack},
        {"service", &AlertContext::service}, {"node", &AlertContext::node},
        {"severity", &AlertContext::severity}, {"rule", &AlertContext::rule},
        {"summary", &AlertContext::summary}, {"value", &AlertContext::value},
        {"running", &AlertContext::running}, {"desired", &AlertContext::desired},
        {"firedAt", &AlertContext::firedAt},
    };
    for (const auto& [variable, field] : kVariables) {
        if (name != variable) continue;
        out = context.*field;
        return true;
    }
    return false;
}

std::string trimSpacesAndTabs(const std::string& text) {
    // The qualified name is required: inside this namespace the plain name finds this function and
    // hides the one in ovrin.
    return ovrin::trimSpacesAndTabs(std::string_view(text));
}

std::string webhookHeadersToJson(const std::map<std::string, std::string>& headers) {
    if (headers.empty()) return {};
    Json object = Json::object();
    for (const auto& [name, value] : headers) object[name] = value;
    return dumpCompact(object);
}

// Keeps the names and blanks the values: {"X-Token":"abc"} becomes {"X-Token":""}. The result can
// be read back with webhookHeadersFromJson.
std::string webhookHeaderNamesToJson(const std::map<std::string, std::string>& headers) {
    std::map<std::string, std::string> names;
    for (const auto& entry : headers) names.emplace(entry.first, std::string());
    return webhookHeadersToJson(names);
}

std::map<std::string, std::string> webhookHeadersFromJson(const std::string& text) {
    std::map<std::string, std::string> headers;
    // With exceptions turned off, malformed text yields a discarded value that is not an object,
    // so it ends as an empty map. Members that are not strings are skipped.
    const Json parsed = Json::parse(text, nullptr, false);
    if (!parsed.is_object()) return headers;
    for (const auto& [name, value] : parsed.items())
        if (value.is_string()) headers[name] = value.get<std::string>();
    return headers;
}

} // namespace ovrin::swarm
