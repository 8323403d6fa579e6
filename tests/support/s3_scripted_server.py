#!/usr/bin/env python3
"""An in-memory object store for tests on loopback, with a script of odd answers.

Prints "PORT <n>" once listening on 127.0.0.1. Serves a subset of the S3 REST API in path style: buckets, objects
(PUT, GET with Range, HEAD, DELETE, copies), ListObjectsV2, ListObjectVersions, ListMultipartUploads, multipart
uploads with part copies, and DeleteObjects.

Every request to the store must carry a valid AWS Signature Version 4 for the one key pair given on the command line.
The check below is written from the signing rules alone and shares no code with the program under test; a request
that fails it gets 403 SignatureDoesNotMatch (or InvalidAccessKeyId, AccessDenied) and is counted.

A request signed for a region other than its bucket's gets 301 PermanentRedirect with "x-amz-bucket-region", as the
global endpoint of the largest store does.

Control routes (never signed; bucket names cannot start with "_"):
  GET  /_ovrin/requests       -> JSON list of every store request: method, path, query, op, bucket, key, region,
                                 signature ("ok", "bad", "missing"), status, bodyLength and the headers named below
  GET  /_ovrin/stats          -> JSON {"requests": n, "signatureFailures": n, "refusals": [the last reasons]}
  POST /_ovrin/reset          -> forgets the requests, the script and the failure count (the data stays)
  POST /_ovrin/buckets        -> body JSON {"name": ..., "region": ...}: creates an empty bucket
  POST /_ovrin/script         -> body JSON {"rules": [...]}: appends rules (below)
  POST /_ovrin/config         -> body JSON {"minPartSize": n}

A rule applies to the next "times" requests (-1: all) whose "op" ("*" or the operation's name, such as
"ListObjects"), and "bucket" and "key" when given, match, after the signature check and before the store answers:
  "status" (+ "code", "message", "region", "regionInHeader", "regionInDocument", "headers"): an error reply
  "errorIn200": a 200 whose body is an error document with this code
  "drop": a line that is no status line, then the connection closes
  "delayMs": a wait before the answer
  "ignoreRange": GetObject answers 200 with the whole object
  "deleteFailures": {key: code}: DeleteObjects refuses these keys
  "repeatToken": a ListObjects or ListObjectVersions page says there is more and names as its next page the one it
                 was asked for (a first page: the page after its own last key), so a client that follows the
                 listing blindly goes round for ever
"""
import argparse, base64, hashlib, hmac, json, os, re, sys, threading, time, uuid
import xml.etree.ElementTree as ET
from datetime import datetime, timezone
from email.utils import formatdate
from urllib.parse import quote, unquote_to_bytes
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

RECORDED_HEADERS = ("content-type", "content-md5", "range", "x-amz-copy-source", "x-amz-copy-source-range",
                    "x-amz-storage-class", "x-amz-content-sha256", "host")
AUTH_RE = re.compile(r"AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/([^/]+)/aws4_request, "
                     r"SignedHeaders=([a-z0-9;-]+), Signature=([0-9a-f]{64})$")
DEFAULT_MIN_PART = 5 * 1024 * 1024

lock = threading.RLock()
state = {
    "access": "", "secret": "", "region": "us-east-1", "minPartSize": DEFAULT_MIN_PART,
    "buckets": {}, "uploads": {}, "requests": [], "rules": [], "signatureFailures": 0,
    "refusals": [],
}


class Reply(Exception):
    """Raised by a handler to end the request with an error document."""

    def __init__(self, status, code, message="", headers=None, extra=None):
        super().__init__(code)
        self.status, self.code, self.message = status, code, message or code
        self.headers = headers or {}
        self.extra = extra or {}


def iso_time(t):
    return datetime.fromtimestamp(t, timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.000Z")


def xml_text(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;"))


def url_encode(text, encode):
    return quote(text, safe="/") if encode else text


def error_document(code, message, extra):
    body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>%s</Code><Message>%s</Message>" % (
        xml_text(code), xml_text(message))
    for name, value in extra.items():
        body += "<%s>%s</%s>" % (name, xml_text(str(value)), name)
    return (body + "<RequestId>%s</RequestId></Error>" % uuid.uuid4().hex[:16].upper()).encode()


# ---- Signature Version 4, as a store computes it -------------------------------------------------------------------

def canonical_uri(raw_path):
    # Object keys are signed as they are: "." and ".." segments stay, each byte of the decoded path is encoded
    # once, "/" kept.
    return quote(unquote_to_bytes(raw_path), safe="/~")


def canonical_query(raw_query):
    pairs = []
    for part in raw_query.split("&"):
        if part == "":
            continue
        name, _, value = part.partition("=")
        pairs.append((quote(unquote_to_bytes(name), safe="~"), quote(unquote_to_bytes(value), safe="~")))
    pairs.sort()
    return "&".join(n + "=" + v for n, v in pairs)


def canonical_headers(headers, signed):
    out = ""
    for name in signed:
        values = headers.get_all(name)
        if values is None:
            return None
        out += name + ":" + ",".join(" ".join(v.split()) for v in values) + "\n"
    return out


def check_signature(method, raw_path, raw_query, headers, body):
    """Returns (signature state, region, reason): state "ok", "bad" or "missing"."""
    auth = headers.get("Authorization")
    if auth is None:
        return "missing", "", "the request is not signed"
    m = AUTH_RE.match(auth)
    if not m:
        return "bad", "", "malformed Authorization header"
    access, day, region, service, signed_text, signature = m.groups()
    if access != state["access"]:
        return "bad", region, "unknown access key"
    signed = signed_text.split(";")
    if signed != sorted(signed):
        return "bad", region, "SignedHeaders is not sorted"
    for required in ("host", "x-amz-content-sha256", "x-amz-date"):
        if required not in signed:
            return "bad", region, required + " is not signed"
    amz_date = headers.get("x-amz-date", "")
    if not re.fullmatch(r"\d{8}T\d{6}Z", amz_date) or amz_date[:8] != day:
        return "bad", region, "x-amz-date does not match the credential scope"
    payload = headers.get("x-amz-content-sha256", "")
    if payload != "UNSIGNED-PAYLOAD" and payload != hashlib.sha256(body).hexdigest():
        return "bad", region, "x-amz-content-sha256 is not the hash of the body"
    header_block = canonical_headers(headers, signed)
    if header_block is None:
        return "bad", region, "a signed header is missing"
    canonical = "\n".join([method, canonical_uri(raw_path), canonical_query(raw_query), header_block,
                           signed_text, payload])
    scope = "%s/%s/%s/aws4_request" % (day, region, service)
    to_sign = "\n".join(["AWS4-HMAC-SHA256", amz_date, scope, hashlib.sha256(canonical.encode()).hexdigest()])
    key = ("AWS4" + state["secret"]).encode()
    for part in (day, region, service, "aws4_request"):
        key = hmac.new(key, part.encode(), hashlib.sha256).digest()
    expected = hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()
    if service != "s3" or not hmac.compare_digest(expected, signature):
        return "bad", region, "signature mismatch; canonical request:\n" + canonical
    return "ok", region, ""


# ---- The store -----------------------------------------------------------------------------------------------------

def operation_of(method, bucket, key, query, headers):
    if not bucket:
        return "ListBuckets" if method == "GET" else "Unknown"
    if not key:
        if method == "GET":
            if "versions" in query:
                return "ListObjectVersions"
            if "uploads" in query:
                return "ListMultipartUploads"
            return "ListObjects"
        if method == "POST" and "delete" in query:
            return "DeleteObjects"
        return {"HEAD": "HeadBucket", "PUT": "CreateBucket", "DELETE": "DeleteBucket"}.get(method, "Unknown")
    copy = "x-amz-copy-source" in headers
    if method == "PUT":
        if "partNumber" in query and "uploadId" in query:
            return "UploadPartCopy" if copy else "UploadPart"
        return "CopyObject" if copy else "PutObject"
    if method == "POST":
        if "uploads" in query:
            return "CreateMultipartUpload"
        if "uploadId" in query:
            return "CompleteMultipartUpload"
    if method == "DELETE":
        return "AbortMultipartUpload" if "uploadId" in query else "DeleteObject"
    return {"GET": "GetObject", "HEAD": "HeadObject"}.get(method, "Unknown")


def take_rule(op, bucket, key):
    with lock:
        for rule in state["rules"]:
            if rule.get("op", "*") not in ("*", op):
                continue
            if "bucket" in rule and rule["bucket"] != bucket:
                continue
            if "key" in rule and rule["key"] != key:
                continue
            times = rule.get("times", 1)
            if times == 0:
                continue
            if times > 0:
                rule["times"] = times - 1
            return rule
    return None


def need_bucket(name):
    b = state["buckets"].get(name)
    if b is None:
        raise Reply(404, "NoSuchBucket", "The specified bucket does not exist", extra={"BucketName": name})
    return b


def need_object(bucket, key):
    o = need_bucket(bucket)["objects"].get(key)
    if o is None:
        raise Reply(404, "NoSuchKey", "The specified key does not exist.", extra={"Key": key})
    return o


def need_upload(upload_id, bucket, key):
    u = state["uploads"].get(upload_id)
    if u is None or u["bucket"] != bucket or u["key"] != key:
        raise Reply(404, "NoSuchUpload", "The specified upload does not exist.", extra={"UploadId": upload_id})
    return u


def md5_etag(data):
    return hashlib.md5(data).hexdigest()


def parse_range(text, size):
    """(first, last) inclusive, or None for no usable range; raises 416 when it lies past the end."""
    m = re.fullmatch(r"bytes=(\d*)-(\d*)", text.strip())
    if not m or (m.group(1) == "" and m.group(2) == ""):
        return None
    if m.group(1) == "":
        n = int(m.group(2))
        if n == 0:
            raise Reply(416, "InvalidRange", "The requested range is not satisfiable")
        return max(0, size - n), size - 1
    first = int(m.group(1))
    last = int(m.group(2)) if m.group(2) else size - 1
    if first >= size or last < first:
        raise Reply(416, "InvalidRange", "The requested range is not satisfiable",
                    headers={"Content-Range": "bytes */%d" % size})
    return first, min(last, size - 1)


def parse_copy_source(headers):
    raw = headers.get("x-amz-copy-source", "")
    text = unquote_to_bytes(raw.split("?", 1)[0]).decode("utf-8", "replace")
    if text.startswith("/"):
        text = text[1:]
    bucket, _, key = text.partition("/")
    if not bucket or not key:
        raise Reply(400, "InvalidArgument", "Copy Source must mention the source bucket and key")
    return bucket, key


def object_headers(o):
    h = {"ETag": '"%s"' % o["etag"], "Last-Modified": formatdate(o["modified"], usegmt=True),
         "Content-Type": o["contentType"] or "binary/octet-stream", "Accept-Ranges": "bytes"}
    if o.get("storageClass"):
        h["x-amz-storage-class"] = o["storageClass"]
    for name, value in o["meta"].items():
        h["x-amz-meta-" + name] = value
    return h


def new_object(data, etag, headers):
    meta = {k[len("x-amz-meta-"):].lower(): v for k, v in headers.items() if k.lower().startswith("x-amz-meta-")}
    return {"data": data, "etag": etag, "modified": time.time(), "contentType": headers.get("Content-Type", ""),
            "storageClass": headers.get("x-amz-storage-class", ""), "meta": meta}


def list_entries(keys, prefix, delimiter):
    """Sorted (name, is_prefix) entries under the prefix, with keys folded into common prefixes."""
    entries, seen = [], set()
    for k in sorted(keys):
        if not k.startswith(prefix):
            continue
        if delimiter:
            cut = k.find(delimiter, len(prefix))
            if cut >= 0:
                cp = k[:cut + len(delimiter)]
                if cp not in seen:
                    seen.add(cp)
                    entries.append((cp, True))
                continue
        entries.append((k, False))
    return entries


def list_objects_v2(bucket, q, rule=None):
    b = need_bucket(bucket)
    prefix, delimiter = q.get("prefix", ""), q.get("delimiter", "")
    encode = q.get("encoding-type") == "url"
    max_keys = int(q.get("max-keys", "1000") or 1000)
    after = q.get("continuation-token") or q.get("start-after") or q.get("marker", "")
    if "continuation-token" in q:
        try:
            after = bytes.fromhex(q["continuation-token"]).decode()
        except ValueError:
            raise Reply(400, "InvalidArgument", "The continuation token provided is incorrect")
    entries = [e for e in list_entries(b["objects"].keys(), prefix, delimiter) if e[0] > after]
    page, more = entries[:max_keys], len(entries) > max_keys
    out = ["<ListBucketResult><Name>%s</Name><Prefix>%s</Prefix><KeyCount>%d</KeyCount><MaxKeys>%d</MaxKeys>" % (
        bucket, xml_text(url_encode(prefix, encode)), len(page), max_keys)]
    if encode:
        out.append("<EncodingType>url</EncodingType>")
    if delimiter:
        out.append("<Delimiter>%s</Delimiter>" % xml_text(url_encode(delimiter, encode)))
    token = page[-1][0].encode().hex() if more else ""
    if rule and rule.get("repeatToken"):
        more = True
        token = q.get("continuation-token") or (page[-1][0].encode().hex() if page else "00")
    out.append("<IsTruncated>%s</IsTruncated>" % ("true" if more else "false"))
    if more:
        out.append("<NextContinuationToken>%s</NextContinuationToken>" % token)
    for name, is_prefix in page:
        if is_prefix:
            out.append("<CommonPrefixes><Prefix>%s</Prefix></CommonPrefixes>" % xml_text(url_encode(name, encode)))
        else:
            o = b["objects"][name]
            out.append("<Contents><Key>%s</Key><LastModified>%s</LastModified><ETag>\"%s\"</ETag><Size>%d</Size>"
                       "<StorageClass>%s</StorageClass></Contents>" % (
                           xml_text(url_encode(name, encode)), iso_time(o["modified"]), o["etag"], len(o["data"]),
                           o["storageClass"] or "STANDARD"))
    out.append("</ListBucketResult>")
    return "".join(out)


def list_versions(bucket, q, rule=None):
    # One version per object ("null", as an unversioned bucket reports it).
    b = need_bucket(bucket)
    prefix, delimiter = q.get("prefix", ""), q.get("delimiter", "")
    encode = q.get("encoding-type") == "url"
    max_keys = int(q.get("max-keys", "1000") or 1000)
    after = q.get("key-marker", "")
    entries = [e for e in list_entries(b["objects"].keys(), prefix, delimiter) if e[0] > after]
    page, more = entries[:max_keys], len(entries) > max_keys
    out = ["<ListVersionsResult><Name>%s</Name><Prefix>%s</Prefix><MaxKeys>%d</MaxKeys>" % (
        bucket, xml_text(url_encode(prefix, encode)), max_keys)]
    if encode:
        out.append("<EncodingType>url</EncodingType>")
    marker = page[-1][0] if more else ""
    if rule and rule.get("repeatToken"):
        more = True
        marker = q.get("key-marker") or (page[-1][0] if page else "a")
    out.append("<IsTruncated>%s</IsTruncated>" % ("true" if more else "false"))
    if more:
        out.append("<NextKeyMarker>%s</NextKeyMarker><NextVersionIdMarker>null</NextVersionIdMarker>" %
                   xml_text(url_encode(marker, encode)))
    for name, is_prefix in page:
        if is_prefix:
            out.append("<CommonPrefixes><Prefix>%s</Prefix></CommonPrefixes>" % xml_text(url_encode(name, encode)))
        else:
            o = b["objects"][name]
            out.append("<Version><Key>%s</Key><VersionId>null</VersionId><IsLatest>true</IsLatest>"
                       "<LastModified>%s</LastModified><ETag>\"%s\"</ETag><Size>%d</Size></Version>" % (
                           xml_text(url_encode(name, encode)), iso_time(o["modified"]), o["etag"], len(o["data"])))
    out.append("</ListVersionsResult>")
    return "".join(out)


def list_uploads(bucket, q):
    need_bucket(bucket)
    prefix = q.get("prefix", "")
    encode = q.get("encoding-type") == "url"
    max_uploads = int(q.get("max-uploads", "1000") or 1000)
    marker = (q.get("key-marker", ""), q.get("upload-id-marker", ""))
    ups = sorted((u["key"], uid) for uid, u in state["uploads"].items()
                 if u["bucket"] == bucket and u["key"].startswith(prefix))
    ups = [u for u in ups if u > marker]
    page, more = ups[:max_uploads], len(ups) > max_uploads
    out = ["<ListMultipartUploadsResult><Bucket>%s</Bucket><MaxUploads>%d</MaxUploads>" % (bucket, max_uploads)]
    if encode:
        out.append("<EncodingType>url</EncodingType>")
    out.append("<IsTruncated>%s</IsTruncated>" % ("true" if more else "false"))
    if more:
        out.append("<NextKeyMarker>%s</NextKeyMarker><NextUploadIdMarker>%s</NextUploadIdMarker>" % (
            xml_text(url_encode(page[-1][0], encode)), page[-1][1]))
    for key, uid in page:
        out.append("<Upload><Key>%s</Key><UploadId>%s</UploadId><Initiated>%s</Initiated></Upload>" % (
            xml_text(url_encode(key, encode)), uid, iso_time(state["uploads"][uid]["initiated"])))
    out.append("</ListMultipartUploadsResult>")
    return "".join(out)


def delete_objects(bucket, body, headers, rule):
    need_bucket(bucket)
    md5 = headers.get("Content-MD5")
    if md5 is None:
        raise Reply(400, "InvalidRequest", "Missing required header for this request: Content-MD5")
    if md5 != base64.b64encode(hashlib.md5(body).digest()).decode():
        raise Reply(400, "InvalidDigest", "The Content-MD5 you specified was invalid")
    try:
        root = ET.fromstring(body)
    except ET.ParseError:
        raise Reply(400, "MalformedXML", "The XML you provided was not well-formed")
    if root.tag != "Delete":
        raise Reply(400, "MalformedXML", "The root element is not Delete")
    objects = root.findall("Object")
    if len(objects) > 1000:
        raise Reply(400, "MalformedXML", "More than 1000 keys in one request")
    quiet = (root.findtext("Quiet") or "").strip().lower() == "true"
    failures = (rule or {}).get("deleteFailures", {})
    out = ["<DeleteResult>"]
    for obj in objects:
        key = obj.findtext("Key") or ""
        version = obj.findtext("VersionId") or ""
        if key in failures:
            out.append("<Error><Key>%s</Key>%s<Code>%s</Code><Message>%s</Message></Error>" % (
                xml_text(key), "<VersionId>%s</VersionId>" % xml_text(version) if version else "",
                failures[key], "Refused by the test script"))
            continue
        state["buckets"][bucket]["objects"].pop(key, None)
        if not quiet:
            out.append("<Deleted><Key>%s</Key></Deleted>" % xml_text(key))
    out.append("</DeleteResult>")
    return "".join(out)


def complete_upload(bucket, key, upload_id, body):
    u = need_upload(upload_id, bucket, key)
    try:
        root = ET.fromstring(body)
    except ET.ParseError:
        raise Reply(400, "MalformedXML", "The XML you provided was not well-formed")
    if root.tag != "CompleteMultipartUpload":
        raise Reply(400, "MalformedXML", "The root element is not CompleteMultipartUpload")
    listed = [(int(p.findtext("PartNumber") or "0"), (p.findtext("ETag") or "")) for p in root.findall("Part")]
    if not listed:
        raise Reply(400, "MalformedXML", "The part list is empty")
    numbers = [n for n, _ in listed]
    if numbers != sorted(set(numbers)):
        raise Reply(400, "InvalidPartOrder", "The list of parts was not in ascending order")
    data, digests = b"", b""
    for i, (n, etag) in enumerate(listed):
        part = u["parts"].get(n)
        if part is None or etag.strip('"') != part[1]:
            raise Reply(400, "InvalidPart", "One or more of the specified parts could not be found")
        if i + 1 < len(listed) and len(part[0]) < state["minPartSize"]:
            raise Reply(400, "EntityTooSmall", "Your proposed upload is smaller than the minimum allowed size")
        data += part[0]
        digests += bytes.fromhex(part[1])
    etag = "%s-%d" % (hashlib.md5(digests).hexdigest(), len(listed))
    obj = new_object(data, etag, {})
    obj.update({"contentType": u["contentType"], "storageClass": u["storageClass"], "meta": u["meta"]})
    state["buckets"][bucket]["objects"][key] = obj
    del state["uploads"][upload_id]
    return ("<CompleteMultipartUploadResult><Bucket>%s</Bucket><Key>%s</Key><ETag>\"%s\"</ETag>"
            "</CompleteMultipartUploadResult>" % (bucket, xml_text(key), etag))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def _body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def _send(self, status, body=b"", headers=None, ctype="application/xml"):
        if isinstance(body, str):
            body = body.encode()
        record = getattr(self, "record", None)
        if record is not None:
            # Before the reply leaves, so a test that has its answer also finds it recorded.
            with lock:
                record["status"] = status
        self.send_response(status)
        hdrs = {"Content-Type": ctype, "x-amz-request-id": uuid.uuid4().hex[:16].upper()}
        hdrs.update(headers or {})
        if "Content-Length" not in hdrs:
            hdrs["Content-Length"] = str(len(body))
        for name, value in hdrs.items():
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
        return status

    def _error(self, e):
        body = b"" if self.command == "HEAD" else error_document(e.code, e.message, e.extra)
        return self._send(e.status, body, e.headers)

    def handle_expect_100(self):
        self.send_response_only(100)
        self.end_headers()
        return True

    def _control(self, path, body):
        with lock:
            if path == "/_ovrin/requests":
                return self._send(200, json.dumps(state["requests"]), ctype="application/json")
            if path == "/_ovrin/stats":
                return self._send(200, json.dumps({"requests": len(state["requests"]),
                                                   "signatureFailures": state["signatureFailures"],
                                                   "refusals": state["refusals"]}),
                                  ctype="application/json")
            if path == "/_ovrin/reset":
                state["requests"].clear()
                state["rules"].clear()
                state["signatureFailures"] = 0
                state["refusals"] = []
                return self._send(200, b"{}", ctype="application/json")
            try:
                doc = json.loads(body or b"{}")
            except ValueError:
                return self._send(400, b"the control body is not JSON", ctype="text/plain")
            if path == "/_ovrin/buckets":
                state["buckets"].setdefault(doc["name"], {"objects": {}, "created": time.time(),
                                                          "region": doc.get("region") or state["region"]})
                return self._send(200, b"{}", ctype="application/json")
            if path == "/_ovrin/script":
                state["rules"].extend(doc.get("rules", []))
                return self._send(200, b"{}", ctype="application/json")
            if path == "/_ovrin/config":
                state["minPartSize"] = int(doc.get("minPartSize", state["minPartSize"]))
                return self._send(200, b"{}", ctype="application/json")
        return self._send(404, b"no such control route", ctype="text/plain")

    def _handle(self):
        self.record = None
        body = self._body()
        raw_path, _, raw_query = self.path.partition("?")
        if raw_path.startswith("/_ovrin/"):
            return self._control(raw_path, body)
        parts = raw_path[1:].split("/", 1)
        bucket = unquote_to_bytes(parts[0]).decode("utf-8", "replace")
        key = unquote_to_bytes(parts[1]).decode("utf-8", "replace") if len(parts) > 1 else ""
        query = {}
        for item in raw_query.split("&"):
            if item:
                n, _, v = item.partition("=")
                query[unquote_to_bytes(n).decode()] = unquote_to_bytes(v).decode("utf-8", "replace")
        op = operation_of(self.command, bucket, key, query, self.headers)
        sig, region, reason = check_signature(self.command, raw_path, raw_query, self.headers, body)
        record = {"method": self.command, "path": raw_path, "query": raw_query, "op": op, "bucket": bucket,
                  "key": key, "region": region, "signature": sig, "bodyLength": len(body), "status": 0,
                  "headers": {h: self.headers[h] for h in RECORDED_HEADERS if h in self.headers}}
        with lock:
            state["requests"].append(record)
        self.record = record
        self._serve(op, bucket, key, query, body, sig, region, reason)

    def _serve(self, op, bucket, key, query, body, sig, region, reason):
        if sig != "ok":
            with lock:
                state["signatureFailures"] += 1
                # Kept for the test's failure message; never printed, since nobody drains the output pipe.
                state["refusals"] = (state["refusals"] + [self.command + " " + self.path + ": " + reason])[-20:]
            code = {"missing": "AccessDenied"}.get(sig, "SignatureDoesNotMatch")
            if reason == "unknown access key":
                code = "InvalidAccessKeyId"
            return self._error(Reply(403, code, reason.split(";")[0]))
        try:
            rule = take_rule(op, bucket, key)
            if rule is not None:
                scripted = self._scripted(rule)
                if scripted is not None:
                    return scripted
            with lock:
                b = state["buckets"].get(bucket)
                if b is not None and op != "CreateBucket" and region != b["region"]:
                    raise Reply(301, "PermanentRedirect", "The bucket is in another region",
                                headers={"x-amz-bucket-region": b["region"]}, extra={"Region": b["region"]})
                return self._store(op, bucket, key, query, body, rule)
        except Reply as e:
            return self._error(e)

    def _scripted(self, rule):
        """Answers a rule that replaces the store's answer; None lets the store answer (with the rule's quirks)."""
        if "delayMs" in rule:
            time.sleep(rule["delayMs"] / 1000.0)
        if rule.get("drop"):
            # A line that is no status line first: a client resends a request silently when a reused connection
            # closes before any line of the answer, which would hide the failure.
            self.close_connection = True
            self.wfile.write(b"XX\r\n")
            self.wfile.flush()
            self.connection.shutdown(2)
            return 0
        if "errorIn200" in rule:
            return self._send(200, error_document(rule["errorIn200"], "Scripted error inside a 200 reply", {}))
        if "status" in rule:
            headers = dict(rule.get("headers", {}))
            if rule.get("region") and rule.get("regionInHeader", True):
                headers["x-amz-bucket-region"] = rule["region"]
            extra = {"Region": rule["region"]} if rule.get("region") and rule.get("regionInDocument", True) else {}
            code = rule.get("code", "")
            if not code:
                return self._send(rule["status"], b"", headers)
            return self._error(Reply(rule["status"], code, rule.get("message", ""), headers, extra))
        return None

    def _store(self, op, bucket, key, q, body, rule):
        h = self.headers
        if op == "ListBuckets":
            items = "".join("<Bucket><Name>%s</Name><CreationDate>%s</CreationDate></Bucket>" % (
                n, iso_time(b["created"])) for n, b in sorted(state["buckets"].items()))
            return self._send(200, "<ListAllMyBucketsResult><Owner><ID>ovrin</ID></Owner><Buckets>%s</Buckets>"
                                   "</ListAllMyBucketsResult>" % items)
        if op == "CreateBucket":
            state["buckets"].setdefault(bucket, {"objects": {}, "created": time.time(), "region": state["region"]})
            return self._send(200)
        if op == "HeadBucket":
            b = need_bucket(bucket)
            return self._send(200, headers={"x-amz-bucket-region": b["region"]})
        if op == "DeleteBucket":
            if need_bucket(bucket)["objects"]:
                raise Reply(409, "BucketNotEmpty", "The bucket you tried to delete is not empty")
            del state["buckets"][bucket]
            return self._send(204)
        if op == "ListObjects":
            return self._send(200, list_objects_v2(bucket, q, rule))
        if op == "ListObjectVersions":
            return self._send(200, list_versions(bucket, q, rule))
        if op == "ListMultipartUploads":
            return self._send(200, list_uploads(bucket, q))
        if op == "DeleteObjects":
            return self._send(200, delete_objects(bucket, body, h, rule))
        if op == "PutObject":
            need_bucket(bucket)
            o = new_object(body, md5_etag(body), h)
            state["buckets"][bucket]["objects"][key] = o
            return self._send(200, headers={"ETag": '"%s"' % o["etag"]})
        if op == "CopyObject":
            sb, sk = parse_copy_source(h)
            src = need_object(sb, sk)
            need_bucket(bucket)
            o = dict(src, modified=time.time(), storageClass=h.get("x-amz-storage-class", src["storageClass"]))
            state["buckets"][bucket]["objects"][key] = o
            return self._send(200, "<CopyObjectResult><LastModified>%s</LastModified><ETag>\"%s\"</ETag>"
                                   "</CopyObjectResult>" % (iso_time(o["modified"]), o["etag"]))
        if op in ("GetObject", "HeadObject"):
            return self._get(bucket, key, rule)
        if op == "DeleteObject":
            need_bucket(bucket)
            if q.get("versionId", "null") in ("null", ""):
                state["buckets"][bucket]["objects"].pop(key, None)
            return self._send(204)
        if op == "CreateMultipartUpload":
            need_bucket(bucket)
            uid = uuid.uuid4().hex + "/x+y"  # characters that need encoding in a query
            template = new_object(b"", "", h)
            state["uploads"][uid] = {"bucket": bucket, "key": key, "parts": {}, "initiated": time.time(),
                                     "contentType": h.get("Content-Type", ""), "meta": template["meta"],
                                     "storageClass": template["storageClass"]}
            return self._send(200, "<InitiateMultipartUploadResult><Bucket>%s</Bucket><Key>%s</Key>"
                                   "<UploadId>%s</UploadId></InitiateMultipartUploadResult>" % (
                                       bucket, xml_text(key), xml_text(uid)))
        if op in ("UploadPart", "UploadPartCopy"):
            u = need_upload(q["uploadId"], bucket, key)
            number = int(q.get("partNumber", "0") or 0)
            if not 1 <= number <= 10000:
                raise Reply(400, "InvalidArgument", "Part number must be an integer between 1 and 10000")
            if op == "UploadPartCopy":
                sb, sk = parse_copy_source(h)
                data = need_object(sb, sk)["data"]
                if "x-amz-copy-source-range" in h:
                    r = parse_range(h["x-amz-copy-source-range"], len(data))
                    if r is None:
                        raise Reply(400, "InvalidArgument", "The x-amz-copy-source-range value is not valid")
                    data = data[r[0]:r[1] + 1]
                etag = md5_etag(data)
                u["parts"][number] = (data, etag)
                return self._send(200, "<CopyPartResult><LastModified>%s</LastModified><ETag>\"%s\"</ETag>"
                                       "</CopyPartResult>" % (iso_time(time.time()), etag))
            etag = md5_etag(body)
            u["parts"][number] = (body, etag)
            return self._send(200, headers={"ETag": '"%s"' % etag})
        if op == "CompleteMultipartUpload":
            return self._send(200, complete_upload(bucket, key, q["uploadId"], body))
        if op == "AbortMultipartUpload":
            need_upload(q["uploadId"], bucket, key)
            del state["uploads"][q["uploadId"]]
            return self._send(204)
        raise Reply(405, "MethodNotAllowed", "The specified method is not allowed against this resource.")

    def _get(self, bucket, key, rule):
        o = need_object(bucket, key)
        data, headers = o["data"], object_headers(o)
        rng = self.headers.get("Range")
        if rng and not (rule or {}).get("ignoreRange"):
            r = parse_range(rng, len(data))
            if r is not None:
                headers["Content-Range"] = "bytes %d-%d/%d" % (r[0], r[1], len(data))
                return self._send(206, data[r[0]:r[1] + 1], headers, ctype=headers["Content-Type"])
        return self._send(200, data, headers, ctype=headers["Content-Type"])

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = _handle


def watch_parent():
    # A test binary that dies without stopping its peer must not leave the server behind.
    parent = os.getppid()
    while True:
        time.sleep(0.5)
        if os.getppid() != parent:
            os._exit(0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--access-key", required=True)
    ap.add_argument("--secret-key", required=True)
    ap.add_argument("--region", default="us-east-1")
    ap.add_argument("--bucket", action="append", default=[])
    args = ap.parse_args()
    state.update(access=args.access_key, secret=args.secret_key, region=args.region)
    for name in args.bucket:
        state["buckets"][name] = {"objects": {}, "created": time.time(), "region": args.region}
    threading.Thread(target=watch_parent, daemon=True).start()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
