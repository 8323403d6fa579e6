#!/usr/bin/env bash
# Configures (once) and builds Ovrin into build/. Extra arguments go to cmake's configure step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${OVRIN_BUILD_DIR:-$root/build}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ovrin-ccache}
# Paths below the source tree are hashed relative to it and the build folder is left out of the hash (debug info
# would put it in), so another clone or worktree of the project compiles from the same cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# A compile the cache misses runs the compiler alone, without a preprocessor pass to hash its output first.
export CCACHE_DEPEND=${CCACHE_DEPEND:-1}
if [ ! -f "$build/build.ninja" ] || [ $# -gt 0 ]; then
  cmake -S "$root" -B "$build" -G Ninja "$@"
fi
cmake --build "$build" --parallel "$(nproc)"
