// Message templates and request bodies: any template and any context bytes render without failing, and every
// body is one JSON object whatever bytes went in.
// run-all: -max_len=4096 -timeout=10
#include "fuzz/FuzzSupport.h"
#include "swarm/engine/SwarmWebhooks.h"

#include <nlohmann/json.hpp>

using namespace ovrin::swarm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(ovrin::fuzz::asText(data, size));
    // The first line is the template; the rest is the summary and the cluster name.
    const size_t cut = text.find('\n');
    WebhookConfig webhook;
    webhook.bodyTemplate = text.substr(0, cut);
    AlertNotification notification;
    notification.body = cut == std::string::npos ? std::string() : text.substr(cut + 1);
    notification.severity = static_cast<int32_t>(size % 4);
    notification.kind = static_cast<int32_t>(size % 3);
    notification.fingerprints = {notification.body};
    const AlertContext context = buildAlertContext(notification, {}, notification.body, nullptr);
    for (int32_t format = 0; format < 3; ++format) {
        webhook.format = format;
        const std::string body = buildWebhookPayload(webhook, notification, context);
        const auto parsed = nlohmann::json::parse(body, nullptr, false);
        if (!parsed.is_object()) ovrin::fuzz::fail("a body is not a JSON object:\n" + body);
    }
    return 0;
}
