/*
 * Starts a Python S3 server as a child process and steers it over loopback HTTP. Calls that change
 * its behaviour go through control, which posts to routes under /_ovrin/ and returns false with
 * error filled on failure. The readers fetch what the server recorded and have no error parameter:
 * failure shows in their result, as an empty list, -1 or the transport's error text.
 */
#include "tests/support/ScriptedS3Server.h"

#include "tests/support/LoopbackHttp.h"

#include <nlohmann/json.hpp>

namespace ovrin::test {

using nlohmann::json;

std::unique_ptr<ScriptedS3Server> ScriptedS3Server::start(const std::vector<std::string>& buckets, std::string& error,
                                                          const std::string& region) {
    std::unique_ptr<ScriptedS3Server> s(new ScriptedS3Server());
    std::vector<std::string> argv{"python3", std::string(OVRIN_TEST_SUPPORT_DIR) + "/s3_scripted_server.py",
                                  "--access-key", kAccessKeyId, "--secret-key", kSecretKey, "--region", region};
    for (const auto& b : buckets) argv.insert(argv.end(), {"--bucket", b});
    s->process_ = startPortAnnouncingPeer(argv, "the scripted S3 server", 30000, s->port_, error);
    if (!s->process_) return nullptr;
    return s;
}

std::string ScriptedS3Server::endpointUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

bool ScriptedS3Server::control(const std::string& route, const std::string& body, std::string& error) {
    auto reply = loopbackRequest(port_, "POST", "/_ovrin/" + route, body);
    if (reply.status == 200) return true;
    // Status 0 means no HTTP reply came, so the transport's own error is passed on; otherwise the
    // body says why the server refused.
    error = reply.status ? "the scripted S3 server refused " + route + ": " + reply.body : reply.error;
    return false;
}

bool ScriptedS3Server::createBucket(const std::string& name, const std::string& region, std::string& error) {
    return control("buckets", json{{"name", name}, {"region", region}}.dump(), error);
}

bool ScriptedS3Server::addRule(const Rule& rule, std::string& error) {
    // op and times are sent with each rule; the other fields go only when set, which leaves the
    // rest to the server's defaults.
    json r{{"op", rule.op}, {"times", rule.times}};
    if (rule.bucket) r["bucket"] = *rule.bucket;
    if (rule.key) r["key"] = *rule.key;
    // The fields of an error reply go as one group: with status 0, a code, message or header set
    // in the rule is not sent.
    if (rule.status) {
        r["status"] = rule.status;
        r["code"] = rule.code;
        if (!rule.message.empty()) r["message"] = rule.message;
        r["region"] = rule.region;
        r["regionInHeader"] = rule.regionInHeader;
        r["regionInDocument"] = rule.regionInDocument;
        r["headers"] = rule.headers;
    }
    if (!rule.errorIn200.empty()) r["errorIn200"] = rule.errorIn200;
    if (rule.ignoreRange) r["ignoreRange"] = true;
    if (!rule.deleteFailures.empty()) r["deleteFailures"] = rule.deleteFailures;
    if (rule.delayMs) r["delayMs"] = rule.delayMs;
    if (rule.repeatToken) r["repeatToken"] = true;
    if (rule.drop) r["drop"] = true;
    return control("script", json{{"rules", json::array({r})}}.dump(), error);
}

bool ScriptedS3Server::setMinPartSize(uint64_t bytes, std::string& error) {
    return control("config", json{{"minPartSize", bytes}}.dump(), error);
}

bool ScriptedS3Server::reset(std::string& error) { return control("reset", "", error); }

std::vector<ScriptedS3Server::Request> ScriptedS3Server::requests() {
    std::vector<Request> out;
    auto reply = loopbackRequest(port_, "GET", "/_ovrin/requests");
    if (reply.status != 200) return out;
    json doc = json::parse(reply.body, nullptr, false);
    if (!doc.is_array()) return out;
    for (const auto& r : doc) {
        Request q;
        // value() fills in the default for an absent field, but a field of another type throws.
        q.method = r.value("method", "");
        q.path = r.value("path", "");
        q.query = r.value("query", "");
        q.op = r.value("op", "");
        q.bucket = r.value("bucket", "");
        q.key = r.value("key", "");
        q.region = r.value("region", "");
        q.signature = r.value("signature", "");
        q.status = r.value("status", 0);
        // The default also picks the type read: a plain 0 would make it int and lose lengths
        // beyond 2 GiB.
        q.bodyLength = r.value("bodyLength", uint64_t{0});
        // Headers whose value is not a string are left out, where get would throw.
        if (r.contains("headers") && r["headers"].is_object())
            for (const auto& [name, value] : r["headers"].items())
                if (value.is_string()) q.headers[name] = value.get<std::string>();
        out.push_back(std::move(q));
    }
    return out;
}

// Fetches the whole list on each call and filters it here, keeping its order.
std::vector<ScriptedS3Server::Request> ScriptedS3Server::requests(const std::string& op) {
    std::vector<Request> out;
    for (auto& r : requests())
        if (r.op == op) out.push_back(std::move(r));
    return out;
}

int ScriptedS3Server::signatureFailures() {
    auto reply = loopbackRequest(port_, "GET", "/_ovrin/stats");
    json doc = json::parse(reply.body, nullptr, false);
    // An unreadable answer gives -1 and not 0, so a test expecting no failures cannot pass on a
    // server that has died.
    return doc.is_object() ? doc.value("signatureFailures", -1) : -1;
}

std::string ScriptedS3Server::refusals() {
    auto reply = loopbackRequest(port_, "GET", "/_ovrin/stats");
    json doc = json::parse(reply.body, nullptr, false);
    // Without a list to read, the result is the transport's error, so a failed connection shows up
    // in the test's message.
    if (!doc.is_object() || !doc.contains("refusals")) return reply.error;
    std::string out;
    for (const auto& r : doc["refusals"])
        if (r.is_string()) out += r.get<std::string>() + "\n";
    return out;
}

} // namespace ovrin::test
