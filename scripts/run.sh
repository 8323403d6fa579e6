#!/usr/bin/env bash
# Installs what is missing, builds, and starts Ovrin.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
exec "${OVRIN_BUILD_DIR:-$root/build}/ovrin" "$@"
