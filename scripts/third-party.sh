#!/usr/bin/env bash
# Builds the libraries Ovrin takes from newer Debian source packages than the machine's release offers, each
# described by third_party/<name>/: source.conf pins the package, its exact version, the suite it comes from and the
# SHA-256 of every file of the source package; patches/ holds our changes; build.sh builds and installs it.
#
# The source package is fetched with apt-get through a private configuration of its own (a sources list with a
# deb-src line for that suite on the machine's own Debian mirror, its own package lists and cache): nothing in the
# system's apt configuration changes. Downloads are kept in a cache, checked against the pinned hashes, unpacked,
# patched and installed static under <root>/<name>. A library whose inputs have not changed since its last build is
# not built again.
#
# Usage: scripts/third-party.sh [--root DIR] [name...]   (default root: <build>/third_party; default: every name)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
root=${OVRIN_BUILD_DIR:-$repo/build}/third_party
cache=${OVRIN_THIRD_PARTY_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ovrin-third-party}
names=()
while [ $# -gt 0 ]; do
  case "$1" in
    --root) root=$2; shift 2 ;;
    *) names+=("$1"); shift ;;
  esac
done
if [ ${#names[@]} -eq 0 ]; then
  # Folders without a source.conf are vendored sources built with the library that uses them.
  for d in "$repo"/third_party/*/; do [ -f "$d/source.conf" ] && names+=("$(basename "$d")"); done
fi

fail() { echo "third-party: $*" >&2; exit 1; }

# The machine's Debian mirror and security mirror, from its own apt sources (one-line or deb822 form).
mirror_for() {
  local want=$1 found=""
  found=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    awk -v want="$want" '$1 ~ /^deb(-src)?$/ { for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i ~ /:\/\//) {
      uri = $i; suite = $(i + 1); break }
      if ((want == "security") == (suite ~ /-security$/) && uri ~ /debian/) { print uri; exit } }')
  if [ -z "$found" ]; then
    found=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
      awk -v want="$want" 'BEGIN { RS = ""; FS = "\n" } {
        uri = ""; suites = ""
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^URIs:/) { sub(/^URIs:[ \t]*/, "", $i); split($i, u, " "); uri = u[1] }
          if ($i ~ /^Suites:/) suites = $i
        }
        if (uri ~ /debian/ && (want == "security") == (suites ~ /-security/)) { print uri; exit } }')
  fi
  if [ -z "$found" ]; then
    if [ "$want" = security ]; then found=http://deb.debian.org/debian-security; else found=http://deb.debian.org/debian; fi
  fi
  echo "${found%/}"
}

# Checks every pinned file in the cache; prints the ones missing or different.
unverified() {
  local dir=$1 line sum file
  while read -r sum file; do
    [ -n "$sum" ] || continue
    if [ ! -f "$dir/$file" ] || [ "$(sha256sum "$dir/$file" | cut -d' ' -f1)" != "$sum" ]; then echo "$file"; fi
  done <<<"$FILES"
}

fetch() {
  local name=$1 dir=$2 apt=$cache/apt-$SUITE
  mkdir -p "$dir" "$apt/lists/partial" "$apt/archives/partial"
  [ -z "$(unverified "$dir")" ] && return 0
  command -v dpkg-source >/dev/null || fail "dpkg-source is missing (package dpkg-dev): run scripts/install-deps.sh"
  local main security
  main=$(mirror_for main)
  security=$(mirror_for security)
  {
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $main $SUITE main"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $security $SUITE-security main"
  } >"$apt/sources.list"
  local opts=(-q -o "Dir::Etc::SourceList=$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt" -o "Dir::Cache::archives=$apt/archives"
    -o "APT::Sandbox::User=$(id -un)" -o Debug::NoLocking=1)
  echo "third-party: fetching the $PACKAGE $VERSION source package from $main ($SUITE)"
  apt-get "${opts[@]}" update >"$apt/update.log" 2>&1 ||
    fail "cannot read the $SUITE source lists from $main (see $apt/update.log)"
  (cd "$dir" && apt-get "${opts[@]}" source --download-only "$PACKAGE=$VERSION" >"$dir/fetch.log" 2>&1) ||
    fail "cannot fetch $PACKAGE $VERSION from $main $SUITE: the archive may have moved on to a newer revision;" \
      "update third_party/$name/source.conf (see $dir/fetch.log)"
  local bad
  bad=$(unverified "$dir")
  [ -z "$bad" ] || fail "$PACKAGE $VERSION: these files do not match their pinned SHA-256: $bad"
}

# The program's credits name each library's licence and home page from its Debian copyright and control files.
keep_debian_files() {
  local from=$1 prefix=$2
  mkdir -p "$prefix/debian"
  cp "$from/copyright" "$from/control" "$prefix/debian/" || fail "$PACKAGE $VERSION has no debian/copyright or control"
}

keep_debian_files_from_archive() {
  local dir=$1 prefix=$2 tmp
  tmp=$(mktemp -d)
  tar -xf "$dir/${PACKAGE}_${VERSION#*:}.debian.tar.xz" -C "$tmp" debian/copyright debian/control ||
    { rm -rf "$tmp"; fail "cannot read debian/copyright of $PACKAGE $VERSION from its source package"; }
  keep_debian_files "$tmp/debian" "$prefix"
  rm -rf "$tmp"
}

build_one() {
  local name=$1 conf=$repo/third_party/$1
  [ -f "$conf/source.conf" ] || fail "no third_party/$name/source.conf"
  PACKAGE="" VERSION="" SUITE="" FILES=""
  # shellcheck source=/dev/null
  . "$conf/source.conf"
  local prefix=$root/$name stamp
  stamp=$(cat "$conf/source.conf" "$conf/build.sh" "$conf"/patches/*.patch 2>/dev/null | sha256sum | cut -d' ' -f1)
  local started=$SECONDS dir=$cache/$PACKAGE-$VERSION
  if [ -f "$prefix/.stamp" ] && [ "$(cat "$prefix/.stamp")" = "$stamp" ]; then
    # A build made before the package's Debian files were kept takes them from the cached source package.
    if [ ! -f "$prefix/debian/copyright" ]; then
      fetch "$name" "$dir"
      keep_debian_files_from_archive "$dir" "$prefix"
    fi
    return 0
  fi

  fetch "$name" "$dir"
  local work=$root/$name-src
  rm -rf "$work" "$prefix"
  dpkg-source --no-copy -x "$dir/${PACKAGE}_${VERSION#*:}.dsc" "$work" >/dev/null 2>"$root/$name-unpack.log" ||
    fail "cannot unpack $PACKAGE $VERSION (see $root/$name-unpack.log)"
  for p in "$conf"/patches/*.patch; do
    [ -f "$p" ] || continue
    patch -d "$work" -p1 --forward --batch --quiet <"$p" || fail "patch $(basename "$p") does not apply to $PACKAGE $VERSION"
  done
  # shellcheck source=/dev/null
  . "$conf/build.sh"
  build_package "$work" "$prefix" || fail "building $PACKAGE $VERSION failed"
  keep_debian_files "$work/debian" "$prefix"
  echo "$stamp" >"$prefix/.stamp"
  rm -rf "$work"
  echo "third-party: $PACKAGE $VERSION built in $((SECONDS - started)) s into $prefix"
}

mkdir -p "$root" "$cache"
for n in "${names[@]}"; do build_one "$n"; done
