#!/usr/bin/env python3
"""A small HTTP(S) peer for tests on loopback.

Prints "PORT <n>" once listening. Routes:
  /echo...            -> 200, JSON {method, path, headers, body}
  /status/<code>      -> that status with a short body
  /bytes/<n>          -> n bytes of 'x'
  /delay/<ms>         -> waits, then 200 "late"
  /files/<name>       -> GET/PUT/DELETE a file under --root
  /requests           -> JSON list of every request seen so far (method, path, headers, body)
"""
import argparse, json, os, ssl, sys, threading, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

seen = []
seen_lock = threading.Lock()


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

    def _handle(self):
        body = self._body()
        record = {"method": self.command, "path": self.path,
                  "headers": {k: v for k, v in self.headers.items()},
                  "body": body.decode("utf-8", "replace")}
        if self.path != "/requests":
            with seen_lock:
                seen.append(record)
        p = self.path.split("?", 1)[0]
        if p.startswith("/echo"):
            return self._send(200, json.dumps(record).encode(), "application/json")
        if p.startswith("/status/"):
            code = int(p.split("/")[2])
            return self._send(code, ("status %d" % code).encode())
        if p.startswith("/bytes/"):
            return self._send(200, b"x" * int(p.split("/")[2]), "application/octet-stream")
        if p.startswith("/delay/"):
            time.sleep(int(p.split("/")[2]) / 1000.0)
            return self._send(200, b"late")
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
