#!/usr/bin/env python3
"""A small HTTP(S) peer for tests on loopback.

Prints "PORT <n>" once listening. Routes:
  /echo...            -> 200, JSON {method, path, headers, body}
  /status/<code>      -> that status with a short body
  /bytes/<n>          -> n bytes of 'x'
  /delay/<ms>         -> waits, then 200 "late"
  /files/<name>       -> GET/PUT/DELETE a file under --root
  /requests           -> JSON list of every request seen so far (method, path, headers, body)
  /headers            -> 200 with the header X-Dup given twice, once as "x-dup"
  /continue...        -> like /echo; its interim "100 Continue" carries the header X-Interim
  /cached/<name>      -> the file under --root with a fixed Last-Modified; 304 when If-Modified-Since repeats it
  /redirect/<n>/<p>   -> 302 to /redirect/<n-1>/<p>, and at 0 to /<p>
  /redirect-to?<url>  -> 302 to that URL
  /drip/<n>/<ms>      -> n bytes of 'd' announced at once, sent 1024 at a time every ms milliseconds
  /truncated/<name>   -> the file under --root with its full length announced, closed after half of it
  /s3/...             -> checks the AWS Signature Version 4 of the request as a storage server would:
                         200 {"verified": true, "path": <raw path>} or 403 with the reason and canonical request
"""
import argparse, hashlib, hmac, json, os, re, socket, ssl, sys, threading, time
from urllib.parse import quote, unquote_to_bytes
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LAST_MODIFIED = "Wed, 21 Oct 2026 07:28:00 GMT"
seen = []
seen_lock = threading.Lock()

# Access key -> secret known to the signature check.
SIGV4_SECRETS = {"AKIDEXAMPLE": "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"}
AUTH_RE = re.compile(r"AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/([^/]+)/aws4_request, "
                     r"SignedHeaders=([a-z0-9;-]+), Signature=([0-9a-f]{64})$")


def _sigv4_canonical(method, raw_target, headers, signed, payload):
    raw_path, _, raw_query = raw_target.partition("?")
    uri = quote(unquote_to_bytes(raw_path), safe="/")
    pairs = []
    for part in raw_query.split("&"):
        if part:
            k, _, v = part.partition("=")
            pairs.append((quote(unquote_to_bytes(k), safe=""), quote(unquote_to_bytes(v), safe="")))
    query = "&".join(k + "=" + v for k, v in sorted(pairs))
    lines = ""
    for name in signed.split(";"):
        values = [" ".join(v.split()) for v in (headers.get_all(name) or [])]
        lines += name + ":" + ",".join(values) + "\n"
    return "\n".join([method, uri, query, lines, signed, payload])


def sigv4_check(method, raw_target, headers, body):
    m = AUTH_RE.match(headers.get("Authorization", ""))
    if not m:
        return "malformed Authorization header", ""
    access, day, region, service, signed, signature = m.groups()
    if access not in SIGV4_SECRETS:
        return "unknown access key", ""
    for required in ("host", "x-amz-date", "x-amz-content-sha256"):
        if required not in signed.split(";"):
            return required + " is not signed", ""
    payload = headers.get("x-amz-content-sha256", "")
    if payload != "UNSIGNED-PAYLOAD" and payload != hashlib.sha256(body).hexdigest():
        return "x-amz-content-sha256 does not match the body", ""
    canonical = _sigv4_canonical(method, raw_target, headers, signed, payload)
    scope = "%s/%s/%s/aws4_request" % (day, region, service)
    to_sign = "\n".join(["AWS4-HMAC-SHA256", headers.get("x-amz-date", ""), scope,
                         hashlib.sha256(canonical.encode()).hexdigest()])
    key = ("AWS4" + SIGV4_SECRETS[access]).encode()
    for part in (day, region, service, "aws4_request"):
        key = hmac.new(key, part.encode(), hashlib.sha256).digest()
    expected = hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()
    if not hmac.compare_digest(expected, signature):
        return "signature mismatch", canonical
    return None, canonical


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."

    def log_message(self, fmt, *args):
        pass

    def _body(self):
        n = int(self.headers.get("Content-Length") or 0)
        if n:
            return self.rfile.read(n)
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().strip() or b"0", 16)
                if size == 0:
                    self.rfile.readline()
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        return b""

    def _send(self, code, body, ctype="text/plain"):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_expect_100(self):
        self.send_response_only(100)
        if self.path.startswith("/continue"):
            self.send_header("X-Interim", "yes")
        self.end_headers()
        return True

    def _handle(self):
        body = self._body()
        record = {"method": self.command, "path": self.path,
                  "headers": {k: v for k, v in self.headers.items()},
                  "body": body.decode("utf-8", "replace")}
        if self.path != "/requests":
            with seen_lock:
                seen.append(record)
        p = self.path.split("?", 1)[0]
        if p.startswith("/echo") or p.startswith("/continue"):
            return self._send(200, json.dumps(record).encode(), "application/json")
        if p.startswith("/status/"):
            code = int(p.split("/")[2])
            if code in (204, 304):
                self.send_response(code)
                self.end_headers()
                return
            return self._send(code, ("status %d" % code).encode())
        if p.startswith("/cached/"):
            path = os.path.join(self.root, os.path.basename(p[len("/cached/"):]))
            if self.headers.get("If-Modified-Since") == LAST_MODIFIED:
                self.send_response(304)
                self.send_header("Last-Modified", LAST_MODIFIED)
                self.end_headers()
                return
            if not os.path.exists(path):
                return self._send(404, b"no such file")
            with open(path, "rb") as f:
                data = f.read()
            self.send_response(200)
            self.send_header("Last-Modified", LAST_MODIFIED)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            return
        if p.startswith("/redirect/"):
            _, _, n, rest = p.split("/", 3)
            target = "/redirect/%d/%s" % (int(n) - 1, rest) if int(n) > 0 else "/" + rest
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if p == "/redirect-to":
            self.send_response(302)
            self.send_header("Location", self.path.split("?", 1)[1])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if p.startswith("/drip/"):
            total, interval = int(p.split("/")[2]), int(p.split("/")[3]) / 1000.0
            self.send_response(200)
            self.send_header("Content-Length", str(total))
            self.end_headers()
            sent = 0
            try:
                while sent < total:
                    n = min(1024, total - sent)
                    self.wfile.write(b"d" * n)
                    self.wfile.flush()
                    sent += n
                    time.sleep(interval)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
                pass
            return
        if p.startswith("/truncated/"):
            path = os.path.join(self.root, os.path.basename(p[len("/truncated/"):]))
            if not os.path.exists(path):
                return self._send(404, b"no such file")
            with open(path, "rb") as f:
                data = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[:len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if p.startswith("/bytes/"):
            return self._send(200, b"x" * int(p.split("/")[2]), "application/octet-stream")
        if p.startswith("/delay/"):
            time.sleep(int(p.split("/")[2]) / 1000.0)
            return self._send(200, b"late")
        if p == "/headers":
            self.send_response(200)
            self.send_header("X-Dup", "one")
            self.send_header("x-dup", "two")
            self.send_header("Content-Length", "2")
            self.end_headers()
            self.wfile.write(b"ok")
            return
        if p.startswith("/s3/"):
            reason, canonical = sigv4_check(self.command, self.path, self.headers, body)
            if reason:
                return self._send(403, json.dumps({"verified": False, "reason": reason,
                                                   "canonical": canonical}).encode(), "application/json")
            return self._send(200, json.dumps({"verified": True, "path": self.path}).encode(), "application/json")
        if p == "/requests":
            with seen_lock:
                return self._send(200, json.dumps(seen).encode(), "application/json")
        if p.startswith("/files/"):
            name = os.path.basename(p[len("/files/"):])
            path = os.path.join(self.root, name)
            if self.command == "PUT":
                with open(path, "wb") as f:
                    f.write(body)
                return self._send(201, b"")
            if self.command == "DELETE":
                if os.path.exists(path):
                    os.remove(path)
                    return self._send(204, b"")
                return self._send(404, b"no such file")
            if os.path.exists(path):
                with open(path, "rb") as f:
                    return self._send(200, f.read(), "application/octet-stream")
            return self._send(404, b"no such file")
        return self._send(404, b"not found")

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = _handle


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--root", default=".")
    args = ap.parse_args()
    Handler.root = args.root
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
