#!/usr/bin/env python3
"""The layer check fails on an upward include, naming the file and line, and passes on the project itself."""

import os
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(ROOT, "scripts", "check-layers.py")


def run(tree):
    return subprocess.run([sys.executable, CHECK, tree], capture_output=True, text=True)


def write(tree, rel, text):
    path = os.path.join(tree, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def main():
    failures = []
    with tempfile.TemporaryDirectory() as tree:
        write(tree, "ssh/SshSession.cpp", '#include "ssh/SshSession.h"\n#include "app/EventBus.h"\n')
        write(tree, "terminal/TabManager.cpp", '#include "connections_ui/sidebar/ConnectionsView.h"\n#include <vterm.h>\n')
        r = run(tree)
        if r.returncode != 0:
            failures.append(f"downward includes were refused:\n{r.stdout}{r.stderr}")

        write(tree, "ssh/Upward.cpp", '#include "ssh/SshSession.h"\n\n#include "connections_ui/editor/ConnectionEditor.h"\n')
        write(tree, "app/MainLoop.cpp", "#include <SDL2/SDL.h>\n")
        r = run(tree)
        if r.returncode != 1:
            failures.append(f"upward includes passed (status {r.returncode})")
        for expected in ("ssh/Upward.cpp:3: ssh includes \"connections_ui/editor/ConnectionEditor.h\" of connections_ui",
                         "app/MainLoop.cpp:1: app includes <SDL2/SDL.h>"):
            if expected not in r.stdout:
                failures.append(f"missing report {expected!r} in:\n{r.stdout}")

    r = run(ROOT)
    if r.returncode != 0:
        failures.append(f"the project's own includes fail the check:\n{r.stdout}")

    # The folder report: the program on top reaches down; the project itself has no upward pair.
    with tempfile.TemporaryDirectory() as tree:
        write(tree, "program/Program.cpp", '#include "shell/AppShell.h"\n#include "app/EventBus.h"\n')
        write(tree, "connections/Db.cpp", '#include "connections_ui/sidebar/ConnectionsView.h"\n')
        r = subprocess.run([sys.executable, CHECK, "--folders", tree], capture_output=True, text=True)
        for expected in ("program -> shell: 1\n", "program -> app: 1\n",
                         "connections -> connections_ui: 1 (upward)\n",
                         "folders: 3 folder-to-folder dependencies, 1 upward\n"):
            if expected not in r.stdout:
                failures.append(f"missing folder line {expected!r} in:\n{r.stdout}")
    r = subprocess.run([sys.executable, CHECK, "--folders", ROOT], capture_output=True, text=True)
    if r.returncode != 0 or " 0 upward\n" not in r.stdout:
        failures.append(f"the project's folders reach upward:\n{r.stdout}")

    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
