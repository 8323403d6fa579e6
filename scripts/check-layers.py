#!/usr/bin/env python3
"""Checks that every library includes only the libraries below it, and that the source tree shows the same order.

Each source file belongs to the target of the longest matching folder in TARGETS. A quoted include names a file by
its path from the source root, so its first folders tell which target it belongs to; an include of a target that is
not in the including target's ALLOWED row reaches upward (or sideways) and fails the check with the file and line.
The window system, terminal, SSH, HTTP, database, Lua and GL libraries may be included only by the targets listed in
SYSTEM. The top-level folders read in the order of the layers: a folder's targets are neighbours in the ALLOWED
table, so no folder includes one that sits above it. Exit status 0 when everything is in place, 1 otherwise.

With --folders it prints, before the check's own lines, how many quoted includes each top-level folder makes of
each other one, marking those that reach upward.
"""

import os
import re
import sys

# Folder -> target. The longest matching folder wins.
TARGETS = {
    "lumo": "lumo",
    "app/platform": "app_platform",
    "app": "app",
    "connections": "connections",
    "connections_ui": "connections_ui",
    "ssh": "ssh",
    "plugins/runtime": "plugins_runtime",
    "plugins/catalogue": "plugins_catalogue",
    "plugins/catalogue/manager": "plugins_manager",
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
    "maintenance": "maintenance",
    "maintenance/ui": "maintenance_ui",
    "program": "program",
}

# Target -> the targets it may include besides itself, lowest first. The order of the rows is the order of the
# layers: a target may name only targets above it in this table.
ALLOWED = {
    "lumo": [],
    "app_platform": ["lumo"],
    "app": ["lumo", "app_platform"],
    "connections": ["app_platform", "app"],
    "ssh": ["app_platform", "app"],
    "plugins_runtime": ["app_platform", "app", "connections", "ssh"],
    "plugins_catalogue": ["app_platform", "app", "plugins_runtime"],
    "plugins_manager": ["lumo", "app_platform", "app", "plugins_runtime", "plugins_catalogue"],
    "connections_ui": ["lumo", "app_platform", "app", "connections", "ssh"],
    "terminal": ["lumo", "app_platform", "app", "connections", "ssh", "plugins_runtime", "connections_ui"],
    "shell": ["lumo", "app_platform", "app", "connections", "ssh", "plugins_runtime", "connections_ui", "terminal"],
    "sftp": ["lumo", "app_platform", "app", "connections", "ssh", "connections_ui"],
    "sftp_ui": ["lumo", "app_platform", "app", "connections", "ssh", "sftp", "connections_ui", "terminal"],
    "s3": ["lumo", "app_platform", "app", "connections", "ssh", "connections_ui", "sftp"],
    "s3_ui": ["lumo", "app_platform", "app", "connections", "ssh", "connections_ui", "terminal", "sftp", "sftp_ui", "s3"],
    "swarm_engine": ["app_platform", "app", "connections", "ssh"],
    "swarm_ui": ["lumo", "app_platform", "app", "connections", "ssh", "connections_ui", "terminal", "swarm_engine"],
    "tunnels": ["app_platform", "app", "connections", "ssh"],
    "tunnels_ui": ["lumo", "app_platform", "app", "connections", "ssh", "connections_ui", "sftp", "tunnels"],
    "keys": ["app_platform", "app", "connections", "ssh", "connections_ui", "sftp"],
    "keys_ui": ["lumo", "app_platform", "app", "connections", "ssh", "connections_ui", "sftp", "tunnels", "tunnels_ui", "keys"],
    "import": ["app_platform", "app", "connections", "ssh"],
    "import_ui": ["lumo", "app_platform", "app", "connections", "ssh", "connections_ui", "terminal", "sftp", "sftp_ui", "s3", "s3_ui", "import"],
    "maintenance": ["app_platform", "app"],
    "maintenance_ui": ["lumo", "app_platform", "app", "connections", "ssh", "import", "import_ui", "maintenance"],
    "program": ["lumo", "app_platform", "app", "connections", "ssh", "connections_ui", "terminal", "shell", "sftp", "sftp_ui", "s3", "s3_ui", "swarm_engine", "swarm_ui", "tunnels", "tunnels_ui", "keys", "keys_ui", "import", "import_ui", "maintenance", "maintenance_ui",
                "plugins_runtime", "plugins_catalogue", "plugins_manager"],
}

# System header prefix -> the targets that may include it.
SYSTEM = {
    "SDL": ["app_platform"],
    "vterm": ["terminal"],
    "libssh2": ["ssh", "sftp", "program"],
    "curl/": ["app_platform", "program"],
    "sqlite3": ["connections", "plugins_runtime", "swarm_engine"],
    "lua": ["plugins_runtime"],
    "lauxlib": ["plugins_runtime"],
    "gtk/": ["app_platform"],
    "GL/": ["lumo"],
    "libunwind": ["app_platform"],
    "pcre2": ["maintenance"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def target_of(path):
    best = None
    for folder, target in TARGETS.items():
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best[0]):
                best = (folder, target)
    return best[1] if best else None


def top_folder(target):
    """The top-level folder that holds a target's sources."""
    return next(folder for folder, t in TARGETS.items() if t == target).split("/")[0]


def folder_order():
    """The top-level folders in the order of the layers, each at the place of its lowest target."""
    order = []
    for target in ALLOWED:
        folder = top_folder(target)
        if folder not in order:
            order.append(folder)
    return order


def sources(root):
    """(path from the root, target, line number, include kind, header) for every include of every source."""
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
                        if m:
                            yield rel, owner, number, m.group(1), m.group(2)


def check(root):
    order = list(ALLOWED)
    problems = []
    for target, allowed in ALLOWED.items():
        for other in allowed:
            if order.index(other) >= order.index(target):
                problems.append(f"scripts/check-layers.py: {target} may not depend on {other}, which sits above it")
    # A folder's targets stand together in the table, so the folders themselves have one order.
    folders = [top_folder(target) for target in ALLOWED]
    for folder in folder_order():
        first = folders.index(folder)
        last = len(folders) - 1 - folders[::-1].index(folder)
        if any(f != folder for f in folders[first:last + 1]):
            problems.append(f"scripts/check-layers.py: the targets of {folder}/ are not neighbours in the table")
    for rel, owner, number, kind, header in sources(root):
        problems.extend(check_include(rel, number, owner, kind, header))
    return problems


def folder_counts(root):
    """Lines "<folder> -> <folder>: <count>" for every pair of top-level folders joined by quoted includes, in the
    layers' order, with " (upward)" after a pair whose second folder sits above the first."""
    order = folder_order()
    counts = {}
    for _, owner, _, kind, header in sources(root):
        used = target_of(header) if kind == '"' and "/" in header else None
        if used is None:
            continue
        pair = (top_folder(owner), top_folder(used))
        if pair[0] != pair[1]:
            counts[pair] = counts.get(pair, 0) + 1
    lines = []
    for a, b in sorted(counts, key=lambda p: (order.index(p[0]), order.index(p[1]))):
        upward = " (upward)" if order.index(b) > order.index(a) else ""
        lines.append(f"{a} -> {b}: {counts[(a, b)]}{upward}")
    upward = sum(1 for a, b in counts if order.index(b) > order.index(a))
    lines.append(f"folders: {len(counts)} folder-to-folder dependencies, {upward} upward")
    return lines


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
    args = sys.argv[1:]
    show_folders = "--folders" in args
    args = [a for a in args if a != "--folders"]
    root = os.path.abspath(args[0] if args else os.path.join(os.path.dirname(__file__), ".."))
    if show_folders:
        for line in folder_counts(root):
            print(line)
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
