#!/usr/bin/env bash
# Installs the Debian packages Ovrin needs to build, run and test; only what is missing.
# Works as root or through sudo. Keep the whole list here so every script shares it.
set -euo pipefail

BUILD_PKGS=(
  build-essential g++ cmake ninja-build ccache pkg-config git dpkg-dev patch
  # python3 writes the credits table at configure time; readelf (binutils) checks it against the program.
  python3 binutils
)
LIB_PKGS=(
  libsdl2-dev libcurl4-openssl-dev libmbedtls-dev
  libsqlite3-dev nlohmann-json3-dev libpugixml-dev libspdlog-dev
  libfmt-dev libfreetype-dev libharfbuzz-dev libargon2-dev libstb-dev libwebp-dev
  libzip-dev zlib1g-dev libpng-dev libgtk-3-dev libx11-dev libssl-dev libgl-dev libegl-dev
  libunwind-dev libpcre2-dev
)
RUNTIME_PKGS=(
  fonts-jetbrains-mono xdg-utils libnotify-bin ca-certificates
)
TEST_PKGS=(
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth libgl1-mesa-dri mesa-utils
  openssh-server openssh-client putty-tools python3 procps openssl curl x11-apps imagemagick webp iproute2 xdotool stress-ng
  libx11-dev clang-14 libclang-rt-14-dev
  openbox x11-utils xclip zip unzip tcsh sqlite3
  docker.io busybox-static
)

# Only the benchmarks that compare Ovrin with other programs need these: other terminals, and simdjson beside the
# swarm parser, XTest and XDamage for timing a key press to the screen.
BENCH_PKGS=(
  xterm putty stterm alacritty libsimdjson-dev libxtst-dev libxdamage-dev
)

want=("${BUILD_PKGS[@]}" "${LIB_PKGS[@]}" "${RUNTIME_PKGS[@]}")
case "${1:-}" in
  --with-tests) want+=("${TEST_PKGS[@]}") ;;
  --with-bench) want+=("${TEST_PKGS[@]}" "${BENCH_PKGS[@]}") ;;
esac

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null 2>&1; then SUDO="sudo"; fi

# The permission tests log in to the test sshd as an account without privileges (the tests may run as root, who
# reads everything). Made here, once, rather than by tests running side by side.
if [ "${1:-}" != "" ] && ! getent passwd ovrin-nopriv >/dev/null; then
  if [ "$(id -u)" -eq 0 ] || [ -n "$SUDO" ]; then
    $SUDO useradd -m -s /bin/sh ovrin-nopriv
    # useradd's locked password ("!") makes sshd refuse keys too; "*" refuses only passwords.
    $SUDO usermod -p '*' ovrin-nopriv
  fi
fi

# The object-storage tests run s3rver from the npm registry, at the version pinned in its package-lock.json. Node.js
# and npm come from Debian only where the machine has none of its own.
if [ "${1:-}" != "" ]; then
  command -v node >/dev/null 2>&1 || missing+=(nodejs)
  command -v npm >/dev/null 2>&1 || missing+=(npm)
fi

# The swarm tests start their own Docker daemons inside network namespaces. A daemon in the root namespace would add
# docker0 and set the FORWARD policy to DROP for the whole machine, so the package's units are masked before it is
# installed and its postinst is told not to start anything.
mask_docker_units() {
  for unit in docker.service docker.socket; do
    if ! $SUDO systemctl mask "$unit" >/dev/null 2>&1; then
      $SUDO mkdir -p /etc/systemd/system
      $SUDO ln -sf /dev/null "/etc/systemd/system/$unit"
    fi
  done
}
installing_docker=""
for p in "${missing[@]}"; do [ "$p" = docker.io ] && installing_docker=1; done
if [ -n "$installing_docker" ]; then mask_docker_units; fi

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ] && [ -z "$SUDO" ]; then
    echo "install-deps: need root or sudo to install: ${missing[*]}" >&2; exit 1
  fi
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  if [ -n "$installing_docker" ]; then
    # invoke-rc.d and deb-systemd-invoke start nothing while policy-rc.d answers 101; one already there is kept.
    policy=/usr/sbin/policy-rc.d
    placed_policy=""
    if [ ! -e "$policy" ]; then
      printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
      $SUDO chmod 755 "$policy"
      placed_policy=1
    fi
    status=0
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" || status=$?
    if [ -n "$placed_policy" ]; then $SUDO rm -f "$policy"; fi
    [ "$status" -eq 0 ] || exit "$status"
  else
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
fi

s3rver_dir="$(cd "$(dirname "$0")/.." && pwd)/tests/support/s3rver"
if [ "${1:-}" != "" ] && [ ! -f "$s3rver_dir/node_modules/s3rver/package.json" ]; then
  echo "install-deps: installing s3rver in $s3rver_dir"
  (cd "$s3rver_dir" && npm ci --no-audit --no-fund --loglevel=error)
fi
