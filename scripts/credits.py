#!/usr/bin/env python3
"""Writes the credits table of the build from the Debian packages it uses.

Input (written by cmake/OvrinCredits.cmake): a file of lines "<origin>\t<what>", where origin is
  linked    a library file the program links (what: its path),
  loaded    a library file the program opens at run time (what: its path),
  headers   a header or package file of a header-only library (what: its path),
  font      a shipped font (what: its path),
  vendored  a library built from a pinned Debian source package (what: "<package>\t<version>\t<debian dir>"),
and an overrides file of lines "<package>\t<field>\t<value>" (name, version, license, attribution, website) for
packages whose copyright file is not machine-readable or lacks a field, and for readable project names.

Every file is mapped to its package with one `dpkg -S`, every package read with one `dpkg-query`; the packages of one
Debian source package make one entry. The copyright file of each entry is copied to <licenses dir>/<package>.txt and
the table is written as a C++ source defining ovrin::creditsEntries(). An empty field is an error naming the package
and the field. Outputs are rewritten only when their content changes, so a reconfigure rebuilds nothing needlessly.
"""
import argparse
import os
import re
import subprocess
import sys

FIELDS = ("name", "version", "license", "attribution", "website")
# The C and C++ runtimes and the GL dispatch libraries belong to the system, not to the program's credits.
SYSTEM_SOURCES = re.compile(r"^(glibc|gcc-\d+|libglvnd)$")


class CreditsError(Exception):
    pass


def merged_usr_twin(path):
    """dpkg records some files under /lib and others under /usr/lib; on a merged /usr both name the same file."""
    for short, full in (("/lib/", "/usr/lib/"), ("/lib64/", "/usr/lib64/"), ("/bin/", "/usr/bin/")):
        if path.startswith(full):
            return short + path[len(full):]
        if path.startswith(short):
            return full + path[len(short):]
    return None


def owners(paths):
    """Maps each path (symlinks followed) to the binary package owning it, in one dpkg -S call."""
    wanted = {}
    for p in paths:
        real = os.path.realpath(p)
        for candidate in (real, p, merged_usr_twin(real), merged_usr_twin(p)):
            if candidate:
                wanted.setdefault(candidate, p)
    run = subprocess.run(["dpkg-query", "-S", *wanted], capture_output=True, text=True)
    found = {}
    for line in run.stdout.splitlines():
        packages, sep, path = line.partition(": ")
        if not sep or path not in wanted or "diversion" in packages:
            continue
        found.setdefault(wanted[path], packages.split(",")[0].strip())
    missing = [p for p in paths if p not in found]
    if missing:
        raise CreditsError("no installed Debian package owns " + ", ".join(missing) +
                           " (dpkg -S found none); install it from Debian (scripts/install-deps.sh)")
    return found


def package_facts(packages):
    """version, homepage and source package of each binary package, in one dpkg-query call."""
    fmt = "${binary:Package}\t${Version}\t${Homepage}\t${source:Package}\n"
    run = subprocess.run(["dpkg-query", "-W", "-f=" + fmt, *packages], capture_output=True, text=True)
    facts = {}
    for line in run.stdout.splitlines():
        name, version, homepage, source = (line.split("\t") + ["", "", "", ""])[:4]
        facts[name] = {"version": version, "website": homepage, "source": source or name.split(":")[0]}
        facts.setdefault(name.split(":")[0], facts[name])
    for p in packages:
        if p not in facts:
            raise CreditsError(f"dpkg-query knows no installed package {p}")
    return facts


def paragraphs(text):
    """The paragraphs of a Debian control-style file, as lists of (field, value lines)."""
    result = []
    for block in re.split(r"\n[ \t]*\n", text):
        fields, current = [], None
        for line in block.splitlines():
            if line.startswith("#"):
                continue
            if line[:1] in (" ", "\t") and current is not None:
                current[1].append(line.strip())
            elif ":" in line:
                key, _, value = line.partition(":")
                current = (key.strip().lower(), [value.strip()])
                fields.append(current)
        if fields:
            result.append(fields)
    return result


def field(paragraph, name):
    for key, lines in paragraph:
        if key == name:
            return lines
    return None


def read_copyright(path):
    """Licence short name of the "Files: *" paragraph and its first copyright line; empty when not DEP-5."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    paras = paragraphs(text)
    if not paras or field(paras[0], "format") is None:
        return {}
    result = {}
    for para in paras[1:]:
        files = field(para, "files")
        if files is None or "*" not in " ".join(files).split():
            continue
        lic = field(para, "license")
        if lic:
            result["license"] = lic[0]
        holders = [line for line in (field(para, "copyright") or []) if line and line != "."]
        if holders:
            # DEP-5 gives the years and holders; the notice reads as one. Holders are often listed by name, so the
            # first of several is no more than one of them.
            first = holders[0]
            notice = first if re.match(r"(?i)copyright\b", first) else "Copyright " + first
            if len(holders) > 1:
                # A sentence's full stop goes; an abbreviation's ("Co.", "Inc.") stays.
                if notice.endswith(".") and len(notice.split()[-1]) > 4:
                    notice = notice[:-1]
                notice += " and others"
            result["attribution"] = notice
        break
    return result


def control_homepage(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        paras = paragraphs(f.read())
    homepage = field(paras[0], "homepage") if paras else None
    return homepage[0] if homepage else ""


def read_inputs(path):
    items = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line:
                origin, _, what = line.partition("\t")
                items.append((origin, what))
    return items


def read_overrides(path):
    overrides = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            package, name, value = line.split("\t", 2)
            if name not in FIELDS:
                raise CreditsError(f"override for {package}: unknown field {name} (known: {', '.join(FIELDS)})")
            overrides.setdefault(package, {})[name] = value
    return overrides


def doc_copyright(binary):
    path = f"/usr/share/doc/{binary.split(':')[0]}/copyright"
    if not os.path.isfile(path):
        raise CreditsError(
            f"{path} is missing: the package {binary} was installed without its copyright file. dpkg leaves "
            "documentation out on some images (a path-exclude in /etc/dpkg/dpkg.cfg.d); allow "
            "'path-include=/usr/share/doc/*/copyright' there and reinstall the package")
    return path


def collect(items):
    """Entries keyed by source package, in the order first met: origin, binary package, copyright file, facts."""
    files = [what for origin, what in items if origin in ("linked", "loaded", "headers", "font")]
    owner = owners(files) if files else {}
    facts = package_facts(sorted(set(owner.values()))) if owner else {}
    entries = {}
    for origin, what in items:
        if origin == "vendored":
            package, version, debian = what.split("\t")
            copyright_file = os.path.join(debian, "copyright")
            if not os.path.isfile(copyright_file):
                raise CreditsError(f"{package}: {copyright_file} is missing (scripts/third-party.sh keeps it)")
            entries[package] = {"origin": origin, "copyright": copyright_file,
                                "version": version, "website": control_homepage(os.path.join(debian, "control"))}
            continue
        binary = owner[what]
        fact = facts[binary]
        source = fact["source"]
        if SYSTEM_SOURCES.match(source):
            continue
        entry = entries.get(source)
        if entry is None:
            entries[source] = {"origin": origin, "copyright": doc_copyright(binary),
                               "version": fact["version"], "website": fact["website"]}
        elif entry["origin"] == "headers" and origin in ("linked", "loaded"):
            # The library's own package over its development package: the version users run.
            entry.update(origin=origin, copyright=doc_copyright(binary), version=fact["version"])
    return entries


def license_file_name(package):
    return re.sub(r"[^a-z0-9.+-]", "_", package.lower()) + ".txt"


def upstream_version(version):
    """The project's own version in a Debian package version: without the epoch ("1:"), the Debian revision
    ("-2+deb12u1") and the repacking mark ("+dfsg", "+ds1", ".dfsg")."""
    version = version.split(":", 1)[1] if re.match(r"^\d+:", version) else version
    if "-" in version:
        version = version.rsplit("-", 1)[0]
    version = re.sub(r"[+.~](?:dfsg|ds)\d*$", "", version) or version
    # "0~20171227", "0.0~git20220908.8b5f1f3": a snapshot without a release number of its own.
    return re.sub(r"^0(?:\.0)*~", "", version) or version


def build_table(entries, overrides):
    rows = []
    for package, entry in entries.items():
        row = {"name": package, "version": upstream_version(entry["version"]), "website": entry["website"]}
        row.update(read_copyright(entry["copyright"]))
        row.update(overrides.get(package, {}))
        for name in FIELDS:
            if not row.get(name, "").strip():
                raise CreditsError(f"{package}: the field '{name}' is empty; add a line for it to the override "
                                   "table in cmake/OvrinCredits.cmake")
        row.update(package=package, origin=entry["origin"], copyright=entry["copyright"],
                   licenseFile=license_file_name(package))
        rows.append(row)
    rows.sort(key=lambda r: (r["name"].lower(), r["package"]))
    return rows


def write_if_changed(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except FileNotFoundError:
        pass
    with open(path, "wb") as f:
        f.write(data)


def cpp_string(text):
    out = []
    for ch in text:
        if ch in ('"', "\\"):
            out.append("\\" + ch)
        elif ch == "\n":
            out.append("\\n")
        elif ord(ch) < 0x20:
            out.append("\\%03o" % ord(ch))
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def render_cpp(rows):
    lines = ["// Written by scripts/credits.py at configure time from the packages this build uses; do not edit.",
             '#include "maintenance/ui/CreditsView.h"', "", "namespace ovrin {", "",
             "const std::vector<CreditsEntry>& creditsEntries() {",
             "    static const std::vector<CreditsEntry> kEntries{"]
    for r in rows:
        values = ", ".join(cpp_string(r[k]) for k in
                           ("name", "version", "license", "attribution", "website", "licenseFile", "package", "origin"))
        lines.append(f"        CreditsEntry{{{values}}},")
    lines += ["    };", "    return kEntries;", "}", "", "} // namespace ovrin", ""]
    return "\n".join(lines).encode("utf-8")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--inputs", required=True)
    parser.add_argument("--overrides", required=True)
    parser.add_argument("--licenses", required=True, help="folder that receives the copyright files")
    parser.add_argument("--cpp", required=True, help="the C++ source to write")
    parser.add_argument("--table", help="a readable copy of the table (tab-separated)")
    parser.add_argument("--depends", help="receives the files read, one a line, for the build to watch")
    args = parser.parse_args()
    try:
        rows = build_table(collect(read_inputs(args.inputs)), read_overrides(args.overrides))
        for r in rows:
            with open(r["copyright"], "rb") as f:
                text = f.read()
            if not text.strip():
                raise CreditsError(f"{r['package']}: the copyright file {r['copyright']} is empty")
            write_if_changed(os.path.join(args.licenses, r["licenseFile"]), text)
        write_if_changed(args.cpp, render_cpp(rows))
        if args.depends:
            read = sorted({r["copyright"] for r in rows})
            write_if_changed(args.depends, ("\n".join(read) + "\n").encode("utf-8"))
        if args.table:
            header = "\t".join(("name", "version", "license", "attribution", "website", "licenseFile", "package",
                                "origin"))
            body = "\n".join("\t".join(r[k] for k in header.split("\t")) for r in rows)
            write_if_changed(args.table, (header + "\n" + body + "\n").encode("utf-8"))
    except (CreditsError, OSError) as e:
        print(f"credits: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
