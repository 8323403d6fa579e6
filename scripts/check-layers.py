#!/usr/bin/env python3
"""Checks that every library includes only the libraries below it.

Each source file belongs to the target of the longest matching folder in TARGETS. A quoted include names a file by
its path from the source root, so its first folders tell which target it belongs to; an include of a target that is
not in the including target's ALLOWED row reaches upward (or sideways) and fails the check with the file and line.
The window system, terminal, SSH, HTTP, database and GL libraries may be included only by the targets listed in
SYSTEM. Exit status 0 when everything is in place, 1 otherwise.
"""

import os
import re
import sys

# Folder -> target. The longest matching folder wins.
TARGETS = {
    "lumo": "lumo",
    "app/platform": "app_platform",
    "app": "app",
    "app/entry": "program",
    "connections": "connections",
    "connections/editor": "connections_ui",
    "connections/ui": "connections_ui",
    "connections/ssh": "connections_ui",
    "ssh": "ssh",
    "terminal": "terminal",
    "shell": "shell",
    "sftp": "sftp",
    "sftp/ui": "sftp_ui",
    "s3": "s3",
    "s3/ui": "s3_ui",
    "swarm/engine": "swarm_engine",
    "swarm/ui": "swarm_ui",
    "tunnels": "tunnels",
    "tunnels/ui": "tunnels_ui",
    "keys": "keys",
    "keys/ui": "keys_ui",
    "import": "import",
    "import/ui": "import_ui",
}

# Target -> the targets it may include besides itself, lowest first. The order of the rows is the order of the
# layers: a target may name only targets above it in this table.
ALLOWED = {
    "lumo": [],
    "app_platform": ["lumo"],
    "app": ["lumo", "app_platform"],
    "connections": ["app_platform", "app"],
    "ssh": ["app_platform", "app"],
    "connections_ui": ["lumo", "app_platform", "app", "connections", "ssh"],
    "terminal": ["lumo", "app_platform", "app", "connections", "ssh", "connections_ui"],
    "shell": ["lumo", "app_platform", "app", "connections", "ssh", "connections_ui", "terminal"],
    "sftp": ["lumo", "app_platform", "app", "connections", "ssh", "connections_ui"],
    "sftp_ui": ["lumo", "app_platform", "app", "connections", "ssh", "sftp", "connections_ui", "terminal"],
    "s3": ["lumo", "app_platform", "app", "connections", "ssh", "connections_ui", "sftp"],
    "s3_ui": ["lumo", "app_platform", "app", "connections", "ssh", "connections_ui", "terminal", "sftp", "sftp_ui", "s3"],
    "swarm_engine": ["app_platform", "app", "connections", "ssh"],
    "swarm_ui": ["lumo", "app_platform", "app", "connections", "ssh", "connections_ui", "terminal", "swarm_engine"],
    "tunnels": ["app_platform", "app", "connections", "ssh"],
    "tunnels_ui": ["lumo", "app_platform", "app", "connections", "ssh", "connections_ui", "sftp", "tunnels"],
    "keys": ["app_platform", "app", "connections", "ssh", "sftp"],
    "keys_ui": ["lumo", "app_platform", "app", "connections", "ssh", "connections_ui", "sftp", "tunnels", "tunnels_ui", "keys"],
    "import": ["app_platform", "app", "connections", "ssh"],
    "import_ui": ["lumo", "app_platform", "app", "connections", "ssh", "connections_ui", "terminal", "sftp", "sftp_ui", "s3", "s3_ui", "import"],
    "program": ["lumo", "app_platform", "app", "connections", "ssh", "connections_ui", "terminal", "shell", "sftp", "sftp_ui", "s3", "s3_ui", "swarm_engine", "swarm_ui", "tunnels", "tunnels_ui", "keys", "keys_ui", "import", "import_ui"],
}

# System header prefix -> the targets that may include it.
SYSTEM = {
    "SDL": ["app_platform"],
    "vterm": ["terminal"],
    "libssh2": ["ssh", "sftp", "program"],
    "curl/": ["app_platform", "program"],
    "sqlite3": ["connections", "swarm_engine"],
    "gtk/": ["app_platform"],
    "GL/": ["lumo"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def target_of(path):
    best = None
    for folder, target in TARGETS.items():
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best[0]):
                best = (folder, target)
    return best[1] if best else None


def check(root):
    order = list(ALLOWED)
    problems = []
    for target, allowed in ALLOWED.items():
        for other in allowed:
            if order.index(other) >= order.index(target):
                problems.append(f"scripts/check-layers.py: {target} may not depend on {other}, which sits above it")
    for folder in sorted({f.split("/")[0] for f in TARGETS}):
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if not name.endswith((".h", ".hpp", ".c", ".cpp")):
                    continue
                full = os.path.join(dirpath, name)
                rel = os.path.relpath(full, root)
                owner = target_of(rel)
                if owner is None:
                    continue
                with open(full, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        problems.extend(check_include(rel, number, owner, m.group(1), m.group(2)))
    return problems


def check_include(rel, number, owner, kind, header):
    if kind == '"':
        used = target_of(header) if "/" in header else owner
        if used is None or used == owner or used in ALLOWED[owner]:
            return []
        return [f"{rel}:{number}: {owner} includes \"{header}\" of {used}, which it may not use "
                f"(allowed: {', '.join(ALLOWED[owner]) or 'nothing'})"]
    for prefix, users in SYSTEM.items():
        if header.startswith(prefix) and owner not in users:
            return [f"{rel}:{number}: {owner} includes <{header}>, which only {', '.join(users)} may include"]
    return []


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f"check-layers: {len(problems)} include(s) reach outside their layer")
        return 1
    print("check-layers: every include stays in its layer")
    return 0


if __name__ == "__main__":
    sys.exit(main())
