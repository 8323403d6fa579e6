/*
 * Turns HTTP requests into object store operations and answers them from plain maps in memory. The
 * handler set on `fake` passes a request to answer(), where parse() splits the URL into bucket,
 * key and query and operationOf() names the S3 operation. The request is then recorded in `seen`,
 * offered to `intercept`, checked for a known bucket and dispatched by that name to code that
 * reads or changes the maps and builds the reply. Tests fill the public maps and switches first
 * and read `seen`, `copiedParts` and keys() afterwards. A multipart copy spans several requests,
 * linked by `pendingCopy`.
 */
#pragma once

#include "app/platform/TextUtil.h"
#include "tests/s3/FakeHttpClient.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace ovrin::test {

// A small in-memory object store behind a FakeHttpClient: it answers the path-style requests of the S3 client with
// the store's documents, so the bulk operations and the remote file system can be driven through the real client.
// Tests shape its answers with the switches below and can take over any request with `intercept`.
class FakeS3Store {
public:
    struct Object {
        std::string data;
        uint64_t size = 0;  // may exceed data.size(): objects too large to hold stand for themselves by size only
        std::string contentType;
        // Sent as a header by readObject() when not empty; listObjects() reports STANDARD whatever
        // is set here.
        std::string storageClass;
    };
    struct Upload {
        std::string key;
        std::string uploadId;
    };
    // One request as the store understood it.
    struct Seen {
        std::string operation;
        std::string method;
        std::string bucket;
        std::string key;
        // Decoded names and values; a bare flag such as "?versions" is present with an empty
        // value, so test for it with count().
        std::map<std::string, std::string> query;
        std::map<std::string, std::string> headers;
        std::string body;
    };
    enum class Support { Yes, NotImplemented501, MethodNotAllowed405 };
    using Intercept = std::function<std::optional<http::HttpResult>(const Seen&)>;

    std::map<std::string, std::map<std::string, Object>> buckets;
    // By bucket. listUploads() pages through a list in stored order but compares its markers by
    // key and then upload id, so a list longer than a page has to be filled in that order.
    // CreateMultipartUpload adds nothing here.
    std::map<std::string, std::vector<Upload>> uploads;
    // The pairs name no bucket, so they show up in the version listing of whichever bucket is
    // asked for.
    std::vector<std::pair<std::string, std::string>> deleteMarkers;  // (key, version id), listed with the versions
    Support versions = Support::Yes;
    Support uploadListing = Support::Yes;
    Support batchDelete = Support::Yes;
    std::map<std::string, std::string> refuseDelete;  // key -> error code the DeleteObjects reply reports for it
    std::map<std::string, std::string> refuseAbort;   // upload key -> error code of the abort's 403
    int maxPage = 1000;                               // the most entries a listing page holds
    // Runs after the request is recorded and before the bucket is looked up, so it can answer for
    // buckets that do not exist. Returning nullopt leaves the answer to the store.
    Intercept intercept;
    std::vector<Seen> seen;

    FakeS3Store() {
        // The handler holds a pointer to this store, which is why copying is deleted below: a
        // copy's `fake` would still answer from the original's maps.
        fake.setHandler([this](const http::HttpRequest& request) { return answer(request); });
    }
    FakeS3Store(const FakeS3Store&) = delete;
    FakeS3Store& operator=(const FakeS3Store&) = delete;

    // The HTTP client to hand to the S3 client; lives as long as the store.
    FakeHttpClient fake;

    // Creates the bucket when it is missing and replaces an object of the same key, its content
    // type and storage class included. An object whose size exceeds its data has to be set in
    // `buckets` directly.
    void put(const std::string& bucket, const std::string& key, const std::string& data = "x") {
        buckets[bucket][key] = Object{data, data.size(), {}, {}};
    }
    int count(const std::string& operation) const {
        int n = 0;
        for (const auto& s : seen) n += s.operation == operation;
        return n;
    }
    std::vector<std::string> operations() const {
        std::vector<std::string> out;
        for (const auto& s : seen) out.push_back(s.operation);
        return out;
    }
    // The keys come in byte order, the order of the map. An unknown bucket gives an empty list and
    // is not created by asking.
    std::vector<std::string> keys(const std::string& bucket) const {
        std::vector<std::string> out;
        auto found = buckets.find(bucket);
        if (found != buckets.end())
            for (const auto& [key, object] : found->second) out.push_back(key);
        return out;
    }

    // Code and message go into the XML unescaped, unlike text passed through element(), so they
    // must not contain markup characters.
    static http::HttpResult error(int status, const std::string& code, const std::string& message = {}) {
        return FakeHttpClient::reply(status,
                                     "<Error><Code>" + code + "</Code><Message>" + message +
                                         "</Message><RequestId>R1</RequestId></Error>",
                                     {{"x-amz-request-id", "R1"}});
    }

private:
    static std::string escape(const std::string& text) {
        std::string out;
        for (char c : text) {
            if (c == '&') out += "&amp;";
            else if (c == '<') out += "&lt;";
            else if (c == '>') out += "&gt;";
            else out += c;
        }
        return out;
    }
    // "&amp;" has to come last: "&amp;lt;" then ends as the literal text "&lt;", while decoding it
    // first would turn it into "<". Each search resumes one character after the last replacement,
    // so the "&" just written is not read as the start of another entity.
    static std::string unescape(std::string text) {
        const std::pair<const char*, const char*> entities[] = {
            {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
        for (const auto& [from, to] : entities)
            for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
                text.replace(at, std::string(from).size(), to);
        return text;
    }
    static std::string element(const std::string& name, const std::string& text) {
        return "<" + name + ">" + escape(text) + "</" + name + ">";
    }
    // Finds the elements by their exact opening tag, so one with attributes is not matched. The
    // texts come back unescaped and in document order: "<Key>a&amp;b</Key>" gives "a&b". An
    // element without its closing tag ends the search.
    static std::vector<std::string> allTexts(const std::string& body, const std::string& name) {
        std::vector<std::string> out;
        const std::string open = "<" + name + ">";
        const std::string close = "</" + name + ">";
        for (size_t at = body.find(open); at != std::string::npos; at = body.find(open, at + 1)) {
            const size_t end = body.find(close, at);
            if (end == std::string::npos) break;
            out.push_back(unescape(body.substr(at + open.size(), end - at - open.size())));
        }
        return out;
    }

    static Seen parse(const http::HttpRequest& request) {
        Seen s;
        s.method = request.method;
        s.headers = request.headers;
        s.body = std::string(request.body);
        std::string rest = request.url.substr(request.url.find("://") + 3);
        const size_t slash = rest.find('/');
        rest = slash == std::string::npos ? "/" : rest.substr(slash);
        const size_t question = rest.find('?');
        // The path is cut at the raw "?" before it is decoded, so a "%3F" within a key stays part
        // of the key. The length is question - 1 because the leading slash is left out.
        const std::string path = ovrin::percentDecode(rest.substr(1, question == std::string::npos ? std::string::npos
                                                                                                  : question - 1),
                                                     false);
        if (question != std::string::npos) {
            std::string query = rest.substr(question + 1);
            size_t start = 0;
            // Pairs are split before decoding, so an encoded "&" or "=" stays inside its value.
            // The last pair sets start to query.size() + 1, which ends the loop; empty pairs are
            // skipped, and a repeated name keeps its last value.
            while (start <= query.size()) {
                size_t amp = query.find('&', start);
                if (amp == std::string::npos) amp = query.size();
                const std::string pair = query.substr(start, amp - start);
                const size_t eq = pair.find('=');
                if (!pair.empty())
                    s.query[ovrin::percentDecode(pair.substr(0, eq), false)] =
                        eq == std::string::npos ? "" : ovrin::percentDecode(pair.substr(eq + 1), false);
                start = amp + 1;
            }
        }
        // Only the first slash separates bucket from key: "bk/dir/x" gives "bk" and "dir/x". Both
        // "bk" and "bk/" leave the key empty, which marks a request on the bucket itself.
        const size_t cut = path.find('/');
        s.bucket = path.substr(0, cut);
        s.key = cut == std::string::npos ? "" : path.substr(cut + 1);
        // Has to come last, as the name is worked out from the fields filled in above.
        s.operation = operationOf(s);
        return s;
    }

    // The order of the tests matters: a missing bucket decides before the method does, and the
    // query flags are checked before the plain form of the same method. What is left at the end is
    // treated as a PUT.
    static std::string operationOf(const Seen& s) {
        const bool onBucket = s.key.empty();
        if (s.bucket.empty()) return "ListBuckets";
        if (s.method == "HEAD") return onBucket ? "HeadBucket" : "HeadObject";
        if (s.method == "GET" && onBucket) {
            if (s.query.count("versions")) return "ListObjectVersions";
            if (s.query.count("uploads")) return "ListMultipartUploads";
            return "ListObjects";
        }
        if (s.method == "GET") return "GetObject";
        if (s.method == "POST" && s.query.count("delete")) return "DeleteObjects";
        if (s.method == "POST" && s.query.count("uploads")) return "CreateMultipartUpload";
        if (s.method == "POST") return "CompleteMultipartUpload";
        if (s.method == "DELETE") return s.query.count("uploadId") ? "AbortMultipartUpload" : "DeleteObject";
        // This lookup is exact, unlike header(), so a copy is recognised by the lower-case header
        // name.
        const bool copy = s.headers.count("x-amz-copy-source") > 0;
        if (s.query.count("partNumber")) return copy ? "UploadPartCopy" : "UploadPart";
        return copy ? "CopyObject" : "PutObject";
    }

    http::HttpResult answer(const http::HttpRequest& request) {
        Seen s = parse(request);
        // Recorded before anything can answer, so count() and operations() include intercepted and
        // failed requests.
        seen.push_back(s);
        if (intercept)
            if (auto taken = intercept(s)) return *taken;
        // The handlers below rely on this check: several use buckets.at(), which would throw for
        // an unknown bucket.
        if (!s.bucket.empty() && !buckets.count(s.bucket)) return error(404, "NoSuchBucket", "No such bucket");
        const std::string& op = s.operation;
        if (op == "ListBuckets") return listBuckets();
        if (op == "HeadBucket") return FakeHttpClient::reply(200);
        if (op == "ListObjects") return listObjects(s);
        if (op == "ListObjectVersions") return listVersions(s);
        if (op == "ListMultipartUploads") return listUploads(s);
        if (op == "DeleteObjects") return deleteObjects(s);
        if (op == "AbortMultipartUpload") return abortUpload(s);
        // A key that does not exist is answered with 204 as well, as S3 does.
        if (op == "DeleteObject") {
            buckets[s.bucket].erase(s.key);
            return FakeHttpClient::reply(204);
        }
        if (op == "HeadObject" || op == "GetObject") return readObject(s);
        if (op == "PutObject") {
            buckets[s.bucket][s.key] = Object{s.body, s.body.size(), header(s, "content-type"), {}};
            return FakeHttpClient::reply(200, {}, {{"etag", "\"e\""}});
        }
        if (op == "CopyObject" || op == "UploadPartCopy") return copyObject(s);
        // The upload id is the same for each upload and is not entered in `uploads`, so a listing
        // shows just the uploads a test put there.
        if (op == "CreateMultipartUpload")
            return FakeHttpClient::reply(200, "<InitiateMultipartUploadResult><UploadId>u1</UploadId>"
                                              "</InitiateMultipartUploadResult>");
        if (op == "CompleteMultipartUpload") return completeUpload(s);
        // UploadPart is the one operation name that gets this far: multipart uploads are modelled
        // for copies alone, so a test that sends part data has to answer it with `intercept`.
        return error(400, "InvalidRequest", "The fake store does not know " + op);
    }

    // The name must be given in lower case, since only the stored header's letters are lowered. A
    // missing header gives an empty string.
    static std::string header(const Seen& s, const std::string& name) {
        for (const auto& [key, value] : s.headers)
            if (key.size() == name.size() &&
                std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) { return tolower(a) == b; }))
                return value;
        return {};
    }

    http::HttpResult listBuckets() const {
        std::string body = "<ListAllMyBucketsResult><Buckets>";
        for (const auto& [name, objects] : buckets)
            body += "<Bucket>" + element("Name", name) + element("CreationDate", "2024-01-02T03:04:05.000Z") +
                    "</Bucket>";
        return FakeHttpClient::reply(200, body + "</Buckets></ListAllMyBucketsResult>");
    }

    // The smaller of what the client asked for and maxPage: max-keys=500 with maxPage = 2 gives 2.
    // A missing parameter counts as 1000, and one that is not a number makes std::stoi throw.
    int pageLimit(const Seen& s, const char* name) const {
        auto found = s.query.find(name);
        const int asked = found == s.query.end() ? 1000 : std::stoi(found->second);
        return std::min(asked, maxPage);
    }

    http::HttpResult listObjects(const Seen& s) const {
        const std::string prefix = s.query.count("prefix") ? s.query.at("prefix") : "";
        const std::string delimiter = s.query.count("delimiter") ? s.query.at("delimiter") : "";
        // The token is simply the last key the previous page took in, so paging goes on correctly
        // even if that key has been deleted since.
        const std::string after = s.query.count("continuation-token") ? s.query.at("continuation-token") : "";
        const int limit = pageLimit(s, "max-keys");
        std::string contents;
        std::set<std::string> prefixes;
        int n = 0;
        std::string last;
        bool truncated = false;
        for (const auto& [key, object] : buckets.at(s.bucket)) {
            if (key.compare(0, prefix.size(), prefix) != 0 || (!after.empty() && key <= after)) continue;
            // Checked when a further matching key turns up, so a page that exactly holds the rest
            // is not marked truncated. With keys a, b, c and a limit of 2, the first page ends
            // with token "b" and the second holds just c.
            if (n == limit) {
                truncated = true;
                break;
            }
            // The delimiter is looked for after the prefix: with prefix "d/" and delimiter "/",
            // "d/x/1" is folded into the common prefix "d/x/", while "d/x" is listed as an object.
            const size_t cut = delimiter.empty() ? std::string::npos : key.find(delimiter, prefix.size());
            if (cut != std::string::npos) {
                const std::string common = key.substr(0, cut + delimiter.size());
                // A common prefix counts towards the limit once per page, however many keys it
                // stands for.
                if (prefixes.insert(common).second) ++n;
            } else {
                contents += "<Contents>" + element("Key", key) + element("Size", std::to_string(object.size)) +
                            element("LastModified", "2024-05-06T07:08:09.000Z") + element("ETag", "\"e\"") +
                            element("StorageClass", "STANDARD") + "</Contents>";
                ++n;
            }
            // Set for folded keys too, so the token is a real key and not a common prefix.
            last = key;
        }
        std::string body = "<ListBucketResult>" + contents;
        for (const auto& common : prefixes) body += "<CommonPrefixes>" + element("Prefix", common) + "</CommonPrefixes>";
        body += element("IsTruncated", truncated ? "true" : "false");
        if (truncated) body += element("NextContinuationToken", last);
        return FakeHttpClient::reply(200, body + "</ListBucketResult>");
    }

    // Call it only for a value other than Yes, which would be answered with 405 too.
    static http::HttpResult unsupported(Support support) {
        if (support == Support::NotImplemented501)
            return error(501, "NotImplemented", "A header you provided implies functionality that is not implemented");
        return error(405, "MethodNotAllowed", "The specified method is not allowed against this resource.");
    }

    // Every current object is one version "v1"; delete markers are listed among them in key order. Markers are
    // positions, as in a real store: a page may start after a key that has been deleted meanwhile.
    http::HttpResult listVersions(const Seen& s) const {
        if (versions != Support::Yes) return unsupported(versions);
        std::vector<std::tuple<std::string, std::string, bool>> all;
        for (const auto& [key, object] : buckets.at(s.bucket)) all.emplace_back(key, "v1", false);
        for (const auto& [key, versionId] : deleteMarkers) all.emplace_back(key, versionId, true);
        // Sorts by key and then version id, the order in which the markers are compared below;
        // without it the skipping could stop too early.
        std::sort(all.begin(), all.end());
        const std::string keyMarker = s.query.count("key-marker") ? s.query.at("key-marker") : "";
        const std::string versionMarker = s.query.count("version-id-marker") ? s.query.at("version-id-marker") : "";
        // Entries up to and including the marker pair are skipped by comparison, not by looking
        // the pair up. After ("b", "v1") the page starts at "c", whether or not b still exists.
        size_t start = 0;
        if (!keyMarker.empty())
            while (start < all.size() && std::tie(std::get<0>(all[start]), std::get<1>(all[start])) <=
                                             std::tie(keyMarker, versionMarker))
                ++start;
        const size_t end = std::min(all.size(), start + pageLimit(s, "max-keys"));
        std::string body = "<ListVersionsResult>";
        for (size_t i = start; i < end; ++i) {
            const auto& [key, versionId, marker] = all[i];
            const char* name = marker ? "DeleteMarker" : "Version";
            body += std::string("<") + name + ">" + element("Key", key) + element("VersionId", versionId) +
                    element("IsLatest", "true") + "</" + name + ">";
        }
        const bool truncated = end < all.size();
        body += element("IsTruncated", truncated ? "true" : "false");
        // A truncated page names its own last entry as the marker, and the next request starts
        // after it.
        if (truncated)
            body += element("NextKeyMarker", std::get<0>(all[end - 1])) +
                    element("NextVersionIdMarker", std::get<1>(all[end - 1]));
        return FakeHttpClient::reply(200, body + "</ListVersionsResult>");
    }

    http::HttpResult listUploads(const Seen& s) const {
        if (uploadListing != Support::Yes) return unsupported(uploadListing);
        const auto found = uploads.find(s.bucket);
        // `all` refers to the bucket's list or to this empty one without copying, so `none` has to
        // live as long as `all` is used.
        const std::vector<Upload> none;
        const auto& all = found == uploads.end() ? none : found->second;
        const std::string keyMarker = s.query.count("key-marker") ? s.query.at("key-marker") : "";
        const std::string idMarker = s.query.count("upload-id-marker") ? s.query.at("upload-id-marker") : "";
        size_t start = 0;
        if (!keyMarker.empty())
            while (start < all.size() && std::tie(all[start].key, all[start].uploadId) <= std::tie(keyMarker, idMarker))
                ++start;
        const size_t end = std::min(all.size(), start + pageLimit(s, "max-uploads"));
        std::string body = "<ListMultipartUploadsResult>";
        for (size_t i = start; i < end; ++i)
            body += "<Upload>" + element("Key", all[i].key) + element("UploadId", all[i].uploadId) + "</Upload>";
        const bool truncated = end < all.size();
        body += element("IsTruncated", truncated ? "true" : "false");
        // The check of `end` keeps all[end - 1] valid when a limit of 0 leaves the first page
        // empty.
        if (truncated && end > 0)
            body += element("NextKeyMarker", all[end - 1].key) + element("NextUploadIdMarker", all[end - 1].uploadId);
        return FakeHttpClient::reply(200, body + "</ListMultipartUploadsResult>");
    }

    // Works through the <Object> elements one at a time and collects the refused keys. The reply
    // has status 200 even if each key was refused, so the client has to read the body to learn of
    // failures.
    http::HttpResult deleteObjects(const Seen& s) {
        if (batchDelete != Support::Yes) return unsupported(batchDelete);
        std::string failures;
        size_t from = 0;
        for (;;) {
            const size_t open = s.body.find("<Object>", from);
            if (open == std::string::npos) break;
            const size_t close = s.body.find("</Object>", open);
            const std::string object = s.body.substr(open, close - open);
            from = close;
            // An <Object> without a <Key> makes at() throw.
            const std::string key = allTexts(object, "Key").at(0);
            const auto versionIds = allTexts(object, "VersionId");
            const std::string versionId = versionIds.empty() ? "" : versionIds[0];
            // A refused key stays in the store and does not stop the rest of the batch.
            if (auto refused = refuseDelete.find(key); refused != refuseDelete.end()) {
                failures += "<Error>" + element("Key", key) + element("Code", refused->second) +
                            element("Message", "Refused: " + key) + "</Error>";
                continue;
            }
            // An object is erased by its key whatever version id is named. A delete marker is
            // looked up by key and id when no object has the key, and a key that matches neither
            // is not reported.
            if (!buckets[s.bucket].erase(key))
                std::erase_if(deleteMarkers, [&](const auto& m) { return m.first == key && m.second == versionId; });
        }
        return FakeHttpClient::reply(200, "<DeleteResult>" + failures + "</DeleteResult>");
    }

    http::HttpResult abortUpload(const Seen& s) {
        if (auto refused = refuseAbort.find(s.key); refused != refuseAbort.end())
            return error(403, refused->second, "Access Denied");
        auto& list = uploads[s.bucket];
        // The query entry is sure to exist, because operationOf() chose this operation by its
        // presence. An upload that is not listed is answered with 204 too.
        std::erase_if(list, [&](const Upload& u) { return u.key == s.key && u.uploadId == s.query.at("uploadId"); });
        return FakeHttpClient::reply(204);
    }

    http::HttpResult readObject(const Seen& s) const {
        const auto& objects = buckets.at(s.bucket);
        auto found = objects.find(s.key);
        if (found == objects.end()) {
            // A reply to HEAD carries no body, so the client has just the status to go by.
            if (s.method == "HEAD") return FakeHttpClient::reply(404);
            return error(404, "NoSuchKey", "The specified key does not exist.");
        }
        const Object& o = found->second;
        std::map<std::string, std::string> headers{{"etag", "\"e\""},
                                                   {"last-modified", "Sun, 06 Nov 1994 08:49:37 GMT"},
                                                   {"content-type", o.contentType},
                                                   {"x-amz-meta-owner", "ann"}};
        if (!o.storageClass.empty()) headers["x-amz-storage-class"] = o.storageClass;
        const std::string range = header(s, "range");
        if (s.method == "GET" && !range.empty()) {
            // Expects both ends, as in "bytes=2-9": the number after the six characters "bytes="
            // ends at the dash. With the data "hello" this is cut to 2-4 and returns "llo" with
            // "bytes 2-4/5".
            uint64_t first = std::stoull(range.substr(6));
            uint64_t last = std::stoull(range.substr(range.find('-') + 1));
            // Also catches empty data, for which size() - 1 below would wrap around. The limits
            // come from the data held, the total in content-range from `size`.
            if (first >= o.data.size()) return error(416, "InvalidRange", "The requested range is not satisfiable");
            last = std::min<uint64_t>(last, o.data.size() - 1);
            headers["content-range"] =
                "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(o.size);
            headers["content-length"] = std::to_string(last - first + 1);
            return FakeHttpClient::reply(206, o.data.substr(first, last - first + 1), headers);
        }
        // States the full size even when less data is held, so a HEAD can report an object too
        // large to store.
        headers["content-length"] = std::to_string(o.size);
        return FakeHttpClient::reply(200, s.method == "HEAD" ? std::string() : o.data, headers);
    }

    http::HttpResult copyObject(const Seen& s) {
        std::string source = ovrin::percentDecode(header(s, "x-amz-copy-source"), false);
        // The copy source may be written as "/bucket/key" or "bucket/key".
        if (!source.empty() && source[0] == '/') source.erase(0, 1);
        const size_t cut = source.find('/');
        const std::string bucket = source.substr(0, cut);
        const std::string key = cut == std::string::npos ? "" : source.substr(cut + 1);
        auto& objects = buckets[bucket];
        auto found = objects.find(key);
        if (found == objects.end()) return error(404, "NoSuchKey", "The specified key does not exist.");
        // A part copy keeps the whole source object and not its range, so the parts need not be
        // joined on completion. The ranges are noted for tests to check.
        if (s.operation == "UploadPartCopy") {
            copiedParts.push_back(header(s, "x-amz-copy-source-range"));
            pendingCopy = found->second;
            return FakeHttpClient::reply(200, "<CopyPartResult><ETag>\"p\"</ETag></CopyPartResult>");
        }
        // The copy takes over content type, storage class and size along with the data. Adding the
        // new key leaves `found` valid, as std::map does not move its entries.
        buckets[s.bucket][s.key] = found->second;
        return FakeHttpClient::reply(200, "<CopyObjectResult><ETag>\"e\"</ETag></CopyObjectResult>");
    }

    // Stores the source of the latest part copy under the requested key, without looking at the
    // upload id or the part list in the body.
    http::HttpResult completeUpload(const Seen& s) {
        buckets[s.bucket][s.key] = pendingCopy;
        return FakeHttpClient::reply(200, "<CompleteMultipartUploadResult><ETag>\"c\"</ETag>"
                                          "</CompleteMultipartUploadResult>");
    }

public:
    std::vector<std::string> copiedParts;  // the copy-source ranges of the part copies, in order

private:
    // Shared by all uploads, so tests can follow one multipart copy at a time. It is not cleared
    // on completion.
    Object pendingCopy;
};

} // namespace ovrin::test
