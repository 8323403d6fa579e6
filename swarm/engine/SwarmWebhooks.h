#pragma once

#include "swarm/engine/FormIssue.h"
#include "swarm/engine/SwarmAlertTypes.h"

#include <map>
#include <string>
#include <vector>

// Everything about an alert webhook that is not delivery: the values a notification offers to message texts, the
// small template language, the three request bodies, the display form of a URL and the editor's checks.
// Every function here is pure and may run on any thread.

namespace ovrin::swarm {

struct SwarmSnapshot;

// The first notification fingerprint found among the instances gives the rule, value, fired-at time and the
// stack/service/node split of its key; the snapshot (may be null) gives the service's running and desired counts.
AlertContext buildAlertContext(const AlertNotification& notification,
                               const std::map<std::string, AlertInstance>& instancesByFingerprint,
                               const std::string& cluster, const SwarmSnapshot* snapshot);

// "{{name}}" variables and "{{#resolved}}…{{/resolved}}" / "{{^resolved}}…{{/resolved}}" sections.
std::string renderWebhookTemplate(const std::string& tmpl, const AlertContext& context);

// The message text of one notification for one webhook: its template, or the format's default.
std::string webhookMessageText(const WebhookConfig& webhook, const AlertContext& context);

// The complete JSON request body (Slack, Discord or the "ovrin.swarm.alert/v1" document), compact, keys sorted.
// Text that is not valid UTF-8 is written with U+FFFD in place of the bad bytes; this never throws.
std::string buildWebhookPayload(const WebhookConfig& webhook, const AlertNotification& notification,
                                const AlertContext& context);

// The host followed by "/[REDACTED]"; "[REDACTED-WEBHOOK-URL]" without a host; empty for an empty URL.
std::string redactWebhookUrl(const std::string& url);

// "swarm-webhook:" followed by the id: where the URL lives when credentialRef is empty.
std::string webhookCredentialRef(const WebhookConfig& webhook);
// The key the URL lives under: credentialRef, or the default key when that is empty.
std::string webhookUrlKey(const WebhookConfig& webhook);
// The URL key followed by ":headers": where the header values live, as one JSON object.
std::string webhookHeadersKey(const WebhookConfig& webhook);

FormIssues validateWebhook(const WebhookConfig& form, const std::string& url,
                           const std::vector<WebhookConfig>& existing);

// Integral values as integers ("3"), others with at most six decimals and no trailing zeros ("2.5").
std::string formatAlertValue(double value);
// False for a name that is not a template variable.
bool alertContextValue(const AlertContext& context, const std::string& name, std::string& out);
std::string trimSpacesAndTabs(const std::string& text);

// A compact JSON object of the headers, names in ascending order; empty text for no headers. Invalid UTF-8 is
// replaced, never thrown.
std::string webhookHeadersToJson(const std::map<std::string, std::string>& headers);
// The same object with every value left empty: what swarm.db keeps, so that no header value is stored in clear.
std::string webhookHeaderNamesToJson(const std::map<std::string, std::string>& headers);
// Every string member of a JSON object; nothing for text that is not JSON or not an object. Never throws.
std::map<std::string, std::string> webhookHeadersFromJson(const std::string& text);

} // namespace ovrin::swarm
