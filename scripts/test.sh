#!/usr/bin/env bash
# Installs what is missing (test tools too), builds, starts Xvfb for the GL tests and runs every test.
# Peers such as sshd and the HTTP server are started and stopped by the tests themselves.
# Extra arguments go to ctest (for example: -L unit, -L sshd, -R Settings).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${OVRIN_BUILD_DIR:-$root/build}
bash "$root/scripts/install-deps.sh" --with-tests
# Libraries include only the layers below them; an include that reaches upward fails the run before the build.
python3 "$root/scripts/check-layers.py" "$root"
bash "$root/scripts/build.sh"

xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ] || [ -n "${CI:-}" ]; then
  # -displayfd picks a free display number and tells us which one.
  fifo=$(mktemp -u); mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  xvfb_pid=$!
  read -r -t 20 disp <"$fifo" || { echo "Xvfb did not start" >&2; exit 1; }
  rm -f "$fifo"
  export DISPLAY=":$disp"
fi

cd "$build"
# A test that fails once is a failure: nothing is run again.
ctest --output-on-failure --parallel "$(nproc)" --timeout 600 "$@"
