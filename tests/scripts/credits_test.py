#!/usr/bin/env python3
"""The credits writer reads a machine-readable copyright file, takes what the override table gives, and fails on a
field left empty or a missing copyright file, naming the package and what is missing, and then writes no table; an
attribution with quotes reaches the C++ table escaped."""

import os
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
WRITER = os.path.join(ROOT, "scripts", "credits.py")

DEP5 = """Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: demo

Files: debian/*
Copyright: 2020 The Packager
License: GPL-2+

Files: *
Copyright: 2001-2024 The "Demo" Authors
           2019 Someone Else
License: MIT
 Permission is hereby granted...
"""
NOT_DEP5 = "This package was debianized by somebody.\n\nCopyright (c) 1999 Somebody\n"
CONTROL = "Source: demo\nSection: libs\nHomepage: https://demo.example.org/\n\nPackage: libdemo1\n"

# name, copyright text (None: no file), override lines, expected exit status, texts expected in the C++ or the error
CASES = [
    ("machine-readable", DEP5, "", 0,
     ['CreditsEntry{"demo", "1.0", "MIT", "Copyright 2001-2024 The \\"Demo\\" Authors and others", '
      '"https://demo.example.org/", "demo.txt", "demo", "vendored"}']),
    ("overrides fill and rename", NOT_DEP5,
     "demo\tname\tDemo Lib\ndemo\tlicense\tBSD-3-Clause\ndemo\tattribution\tCopyright 1999 Somebody\n", 0,
     ['CreditsEntry{"Demo Lib", "1.0", "BSD-3-Clause", "Copyright 1999 Somebody"']),
    ("empty field", NOT_DEP5, "demo\tattribution\tCopyright 1999 Somebody\n", 1,
     ["demo: the field 'license' is empty", "override table"]),
    ("unknown override field", DEP5, "demo\tlicence\tMIT\n", 1, ["unknown field licence"]),
    ("no copyright file", None, "", 1, ["demo:", "copyright is missing"]),
]


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def run_case(tmp, copyright_text, overrides):
    debian = os.path.join(tmp, "demo", "debian")
    write(os.path.join(debian, "control"), CONTROL)
    if copyright_text is not None:
        write(os.path.join(debian, "copyright"), copyright_text)
    write(os.path.join(tmp, "inputs.tsv"), f"vendored\tdemo\t1.0-1\t{debian}\n")
    write(os.path.join(tmp, "overrides.tsv"), overrides)
    r = subprocess.run([sys.executable, WRITER, "--inputs", os.path.join(tmp, "inputs.tsv"),
                        "--overrides", os.path.join(tmp, "overrides.tsv"), "--licenses", os.path.join(tmp, "lic"),
                        "--cpp", os.path.join(tmp, "out", "Credits.cpp")], capture_output=True, text=True)
    cpp = ""
    if os.path.exists(os.path.join(tmp, "out", "Credits.cpp")):
        with open(os.path.join(tmp, "out", "Credits.cpp")) as f:
            cpp = f.read()
    return r, cpp


# A Debian package version and the project's own version shown for it.
VERSIONS = [
    ("2.12.1+dfsg-5+deb12u4", "2.12.1"),
    ("1:1.10.0+ds-0.4", "1.10.0"),
    ("1:1.2.13.dfsg-1", "1.2.13"),
    ("9.1.0+ds1-2", "9.1.0"),
    ("0~20171227-0.3+deb12u1", "20171227"),
    ("0.0~git20220908.8b5f1f3+ds-1", "git20220908.8b5f1f3"),
    ("3.0.19-1~deb12u2", "3.0.19"),
    ("5.4.4", "5.4.4"),
]


def main():
    failures = []
    sys.dont_write_bytecode = True  # nothing lands in the checkout
    sys.path.insert(0, os.path.dirname(WRITER))
    import credits
    for debian, upstream in VERSIONS:
        if credits.upstream_version(debian) != upstream:
            failures.append(f"{debian}: shown as {credits.upstream_version(debian)}, expected {upstream}")
    for name, copyright_text, overrides, status, expected in CASES:
        with tempfile.TemporaryDirectory() as tmp:
            r, cpp = run_case(tmp, copyright_text, overrides)
            if r.returncode != status:
                failures.append(f"{name}: status {r.returncode}, expected {status}\n{r.stderr}")
                continue
            seen = cpp if status == 0 else r.stderr
            for text in expected:
                if text not in seen:
                    failures.append(f"{name}: '{text}' not in:\n{seen}")
            if status == 0:
                with open(os.path.join(tmp, "lic", "demo.txt")) as f:
                    if f.read() != copyright_text:
                        failures.append(f"{name}: the licence copy differs from the copyright file")
            elif cpp:
                failures.append(f"{name}: a table was written although the run failed")
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
