#!/usr/bin/env python3
"""An SFTP version 3 server that misbehaves on purpose, run by the sshd fixture as its sftp subsystem.

It serves a small fixed tree from memory, read-only:
  /evil    lists "ok.txt", "../evil", "a/../../x" and the folder "sub" (holding "inner.txt"): names that, joined to a
           local folder unchecked, escape it.
  /broken  lists "one.txt" and "two.txt", then fails the listing half-way with a general failure.
  /long    lists a file whose name is 600 bytes long, then "short.txt".
  /empty   lists nothing but "." and "..".
  /forged  lists one file whose name holds a line feed and then words that look like a line of the program's log.
Every listed file, and any path a client builds from a listed name, reads as "data:" + the path it was opened by.
The home folder is "/". Writes and changes are refused with "Permission denied".
"""

import struct
import sys

FXP_INIT, FXP_VERSION = 1, 2
FXP_OPEN, FXP_CLOSE, FXP_READ, FXP_WRITE = 3, 4, 5, 6
FXP_LSTAT, FXP_FSTAT, FXP_SETSTAT, FXP_FSETSTAT = 7, 8, 9, 10
FXP_OPENDIR, FXP_READDIR, FXP_REMOVE, FXP_MKDIR, FXP_RMDIR = 11, 12, 13, 14, 15
FXP_REALPATH, FXP_STAT, FXP_RENAME, FXP_READLINK, FXP_SYMLINK = 16, 17, 18, 19, 20
FXP_STATUS, FXP_HANDLE, FXP_DATA, FXP_NAME, FXP_ATTRS = 101, 102, 103, 104, 105

FX_OK, FX_EOF, FX_NO_SUCH_FILE, FX_PERMISSION_DENIED, FX_FAILURE, FX_OP_UNSUPPORTED = 0, 1, 2, 3, 4, 8

ATTR_SIZE, ATTR_PERMISSIONS, ATTR_ACMODTIME = 1, 4, 8
MTIME = 1700000000
LONG_NAME = "L" * 600

# Each folder's listing, in the order served; None marks the point where the listing fails.
FOLDERS = {
    "/": [("evil", True), ("broken", True), ("long", True), ("empty", True)],
    "/evil": [("ok.txt", False), ("../evil", False), ("a/../../x", False), ("sub", True)],
    "/evil/sub": [("inner.txt", False)],
    "/broken": [("one.txt", False), ("two.txt", False), None],
    "/long": [(LONG_NAME, False), ("short.txt", False)],
    "/empty": [],
}

# A name that, written raw into a log, would forge a line of its own.
FORGED_NAME = "a\nSSH: Connected to root@evil"
FOLDERS["/"].append(("forged", True))
FOLDERS["/forged"] = [(FORGED_NAME, False)]


def join(folder, name):
    return ("" if folder == "/" else folder) + "/" + name


FILES = set()
for _folder, _entries in FOLDERS.items():
    for _entry in _entries:
        if _entry and not _entry[1]:
            FILES.add(join(_folder, _entry[0]))


def content(path):
    return ("data:" + path).encode()


def u32(v):
    return struct.pack(">I", v)


def u64(v):
    return struct.pack(">Q", v)


def sstr(b):
    if isinstance(b, str):
        b = b.encode()
    return u32(len(b)) + b


def attrs(path, is_dir):
    if is_dir:
        return u32(ATTR_PERMISSIONS | ATTR_ACMODTIME) + u32(0o40755) + u32(MTIME) + u32(MTIME)
    return u32(ATTR_SIZE | ATTR_PERMISSIONS | ATTR_ACMODTIME) + u64(len(content(path))) + u32(0o100644) + \
        u32(MTIME) + u32(MTIME)


def kind(path):
    """True for a folder, False for a file, None when missing."""
    if path in FOLDERS:
        return True
    if path in FILES:
        return False
    return None


def normalize(path):
    if not path.startswith("/"):
        path = "/" + path
    parts = []
    for p in path.split("/"):
        if p in ("", "."):
            continue
        if p == "..":
            if parts:
                parts.pop()
            continue
        parts.append(p)
    return "/" + "/".join(parts)


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def u32(self):
        v = struct.unpack_from(">I", self.data, self.pos)[0]
        self.pos += 4
        return v

    def u64(self):
        v = struct.unpack_from(">Q", self.data, self.pos)[0]
        self.pos += 8
        return v

    def bytes(self):
        n = self.u32()
        v = self.data[self.pos:self.pos + n]
        self.pos += n
        return v

    def text(self):
        return self.bytes().decode("utf-8", "replace")


class Server:
    def __init__(self):
        self.handles = {}
        self.next_handle = 1

    def send(self, kind_, body):
        out = sys.stdout.buffer
        out.write(u32(len(body) + 1) + bytes([kind_]) + body)
        out.flush()

    def status(self, rid, code, msg=""):
        self.send(FXP_STATUS, u32(rid) + u32(code) + sstr(msg) + sstr("en"))

    def new_handle(self, value):
        h = str(self.next_handle).encode()
        self.next_handle += 1
        self.handles[h] = value
        return h

    def handle(self, kind_, r):
        if kind_ == FXP_INIT:
            self.send(FXP_VERSION, u32(3))
            return
        rid = r.u32()
        if kind_ == FXP_REALPATH:
            path = normalize(r.text())
            self.send(FXP_NAME, u32(rid) + u32(1) + sstr(path) + sstr(path) + u32(0))
        elif kind_ in (FXP_STAT, FXP_LSTAT):
            path = r.text()
            k = kind(path)
            if k is None:
                self.status(rid, FX_NO_SUCH_FILE, "No such file")
            else:
                self.send(FXP_ATTRS, u32(rid) + attrs(path, k))
        elif kind_ == FXP_OPENDIR:
            path = r.text()
            if kind(path) is not True:
                self.status(rid, FX_NO_SUCH_FILE, "No such folder")
            else:
                entries = [(".", True), ("..", True)] + FOLDERS[path]
                self.send(FXP_HANDLE, u32(rid) + sstr(self.new_handle(("dir", path, entries))))
        elif kind_ == FXP_READDIR:
            h = self.handles.get(r.bytes())
            if not h or h[0] != "dir":
                self.status(rid, FX_FAILURE, "Bad handle")
                return
            _, path, entries = h
            if not entries:
                self.status(rid, FX_EOF, "End of folder")
                return
            if entries[0] is None:
                self.status(rid, FX_FAILURE, "The folder could not be read")
                return
            # Two names a reply, so a failure can come after a first batch was delivered.
            batch = []
            while entries and entries[0] is not None and len(batch) < 2:
                batch.append(entries.pop(0))
            body = u32(rid) + u32(len(batch))
            for name, is_dir in batch:
                body += sstr(name) + sstr(name) + attrs(join(path, name), is_dir)
            self.send(FXP_NAME, body)
        elif kind_ == FXP_OPEN:
            path = r.text()
            flags = r.u32()
            if flags & 0x2:  # write
                self.status(rid, FX_PERMISSION_DENIED, "Read-only")
            elif kind(path) is not False and not any(path.startswith(f + "/") for f in FOLDERS if f != "/"):
                self.status(rid, FX_NO_SUCH_FILE, "No such file")
            else:
                self.send(FXP_HANDLE, u32(rid) + sstr(self.new_handle(("file", path, content(path)))))
        elif kind_ == FXP_READ:
            h = self.handles.get(r.bytes())
            offset, length = r.u64(), r.u32()
            if not h or h[0] != "file":
                self.status(rid, FX_FAILURE, "Bad handle")
            elif offset >= len(h[2]):
                self.status(rid, FX_EOF, "End of file")
            else:
                self.send(FXP_DATA, u32(rid) + sstr(h[2][offset:offset + length]))
        elif kind_ == FXP_FSTAT:
            h = self.handles.get(r.bytes())
            if not h:
                self.status(rid, FX_FAILURE, "Bad handle")
            else:
                self.send(FXP_ATTRS, u32(rid) + attrs(h[1], h[0] == "dir"))
        elif kind_ == FXP_CLOSE:
            self.handles.pop(r.bytes(), None)
            self.status(rid, FX_OK)
        elif kind_ in (FXP_WRITE, FXP_SETSTAT, FXP_FSETSTAT, FXP_REMOVE, FXP_MKDIR, FXP_RMDIR, FXP_RENAME,
                       FXP_SYMLINK):
            self.status(rid, FX_PERMISSION_DENIED, "Read-only")
        else:
            self.status(rid, FX_OP_UNSUPPORTED, "Unsupported")

    def run(self):
        inp = sys.stdin.buffer
        while True:
            head = inp.read(4)
            if len(head) < 4:
                return
            n = struct.unpack(">I", head)[0]
            body = inp.read(n)
            if len(body) < n or n < 1:
                return
            self.handle(body[0], Reader(body[1:]))


if __name__ == "__main__":
    Server().run()
