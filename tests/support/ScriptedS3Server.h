#pragma once

#include "tests/support/Subprocess.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ovrin::test {

// The project's own in-memory object store (tests/support/s3_scripted_server.py) on a free loopback port. It checks
// every request's SigV4 signature for the one key pair below with a computation of its own, answers a failed check
// with 403 and counts it, records every request, and follows a script of odd answers. Path-style URLs only.
class ScriptedS3Server final {
public:
    static constexpr const char* kAccessKeyId = "OVRINSCRIPTEDKEY";
    // "/" and "+" are the characters a signer that percent-encodes the key by mistake would change.
    static constexpr const char* kSecretKey = "scripted/secret+key";

    // One answer in place of (or on top of) the store's own, for the next `times` requests (-1: every one) whose
    // operation ("ListObjects", "UploadPartCopy", ... or "*"), bucket and key match. Applies only to requests whose
    // signature passed.
    struct Rule {
        std::string op = "*";
        std::optional<std::string> bucket{};
        std::optional<std::string> key{};
        int times = 1;
        // An error reply: the status with an error document of this code (no body when the code is empty), the
        // header "x-amz-bucket-region" and a Region in the document (each unless switched off) when region is set,
        // and these headers.
        int status = 0;
        std::string code{};
        std::string message{};
        std::string region{};
        bool regionInHeader = true;
        bool regionInDocument = true;
        std::map<std::string, std::string> headers{};
        // A 200 whose body is an error document with this code.
        std::string errorIn200{};
        // A GET with a Range is answered 200 with the whole object.
        bool ignoreRange = false;
        // DeleteObjects: these keys fail with the given codes; the others are deleted.
        std::map<std::string, std::string> deleteFailures{};
        // Waits this long before answering.
        int delayMs = 0;
        // Answers a line that is no status line and closes the connection: a transport failure.
        bool drop = false;
        // A listing page (ListObjects, ListObjectVersions) says there is more and names the page it was asked for
        // as the next one: a store that would keep a blind client listing for ever.
        bool repeatToken = false;
    };

    struct Request {
        std::string method;
        std::string path;   // as sent, percent-encoded
        std::string query;  // as sent, without "?"
        std::string op;
        std::string bucket;
        std::string key;     // decoded
        std::string region;  // of the signature's credential scope
        std::string signature;  // "ok", "bad" or "missing"
        int status = 0;
        uint64_t bodyLength = 0;
        std::map<std::string, std::string> headers;  // lower-case names: content-type, content-md5, range, ...
    };

    // Buckets of the server's own region (us-east-1 unless given).
    static std::unique_ptr<ScriptedS3Server> start(const std::vector<std::string>& buckets, std::string& error,
                                                   const std::string& region = "us-east-1");
    ~ScriptedS3Server() = default;
    ScriptedS3Server(const ScriptedS3Server&) = delete;
    ScriptedS3Server& operator=(const ScriptedS3Server&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string endpointUrl() const;
    pid_t pid() const { return process_ ? process_->pid() : -1; }

    // A bucket in another region answers requests signed for any other region with 301 and "x-amz-bucket-region".
    bool createBucket(const std::string& name, const std::string& region, std::string& error);
    bool addRule(const Rule& rule, std::string& error);
    // Completing an upload refuses parts (but the last) smaller than this; 5 MiB at start.
    bool setMinPartSize(uint64_t bytes, std::string& error);
    // Forgets the recorded requests, the rules and the signature failures; the stored data stays.
    bool reset(std::string& error);

    std::vector<Request> requests();
    std::vector<Request> requests(const std::string& op);
    // Requests whose signature was refused (or missing), and the last reasons, with canonical requests.
    int signatureFailures();
    std::string refusals();

private:
    ScriptedS3Server() = default;
    bool control(const std::string& route, const std::string& body, std::string& error);
    int port_ = 0;
    std::unique_ptr<Subprocess> process_;
};

} // namespace ovrin::test
