#!/usr/bin/env bash
# Runs bench/s3/S3TransferBench next to s3cmd and rclone on the same s3rver. The two comparison programs come from
# Debian's packages and are installed here, not by scripts/install-deps.sh: only this comparison needs them.
# Usage: bench/s3/s3_transfer_bench.sh [MiB, 1024] [runs, 3] [part sizes in MiB, 16,64]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${OVRIN_BUILD_DIR:-$root/build}
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo

missing=()
command -v s3cmd >/dev/null 2>&1 || missing+=(s3cmd)
command -v rclone >/dev/null 2>&1 || missing+=(rclone)
if [ ${#missing[@]} -gt 0 ]; then
  echo "s3_transfer_bench: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ovrin-ccache}
cmake -S "$root" -B "$build" -G Ninja -DOVRIN_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target S3TransferBench --parallel "$(nproc)" >/dev/null
"$build/bench/S3TransferBench" "$@"
