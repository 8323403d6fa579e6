#!/usr/bin/env bash
# Installs what is missing (test tools too), builds, starts Xvfb for the GL tests and runs every test, then each
# fuzz target for about 20 s on its corpus (fuzz/run-all --short, in a clang build dir of its own).
# Peers such as sshd and the HTTP server are started and stopped by the tests themselves; so are the Docker daemons of
# the swarm label (as root, each test process in network namespaces named after its pid, so they run side by side).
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

# The connect and reconnect workers under ThreadSanitizer: the tab manager's sshd tests that start, abandon and
# finish them, the status bar's VPN hand-over, and the transfer queue's workers and directory walks, built in a
# small build dir of their own. Not when only some tests were asked for.
if [ $# -eq 0 ]; then
  tsan=${OVRIN_TSAN_BUILD_DIR:-$build-tsan}
  export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ovrin-ccache}
  tsan_folders="lumo;app;connections;ssh;plugins/runtime;connections_ui;terminal;sftp;swarm/engine;swarm/ui"
  # A build dir made before a folder joined the list is configured again.
  if [ ! -f "$tsan/build.ninja" ] || ! grep -qx "OVRIN_ONLY:STRING=$tsan_folders" "$tsan/CMakeCache.txt"; then
    cmake -S "$root" -B "$tsan" -G Ninja -DOVRIN_SANITIZE=thread -DOVRIN_ONLY="$tsan_folders" \
      -DOVRIN_BUILD_BENCH=OFF >/dev/null
  fi
  cmake --build "$tsan" --parallel "$(nproc)" --target terminal_sshd_tests app_unit_tests sftp_unit_tests ovrin_assets \
    swarm_engine_unit_tests swarm_engine_sshd_tests swarm_ui_unit_tests plugins_runtime_unit_tests plugins_runtime_sshd_tests
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    "$tsan/tests/terminal/terminal_sshd_tests" --gtest_filter='TabManagerSshdTest.*Reconnect*'
  # VPN reports flipping on the monitor's thread while the UI thread applies and reads them.
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    "$tsan/tests/app/app_unit_tests" --gtest_filter='StatusBarTest.*'
  # Workers, walks and the UI thread's cancels and snapshots crossing the queue's lock and its jobs' atomics; an SFTP
  # connect's deadline thread shutting the socket the UI thread is handshaking on.
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    "$tsan/tests/sftp/sftp_unit_tests" --gtest_filter='*RemoteFsWorker*:*TransferQueue*:*TransferWalks*:*TransferUploadWalk*:SftpSessionTest.AServerThatNeverGreets*:TransfersPaneTest.*'
  # The swarm engine's threads: monitors, sessions and their connect threads, deep jobs, the controller, the
  # webhook and command workers, and the manager ending while a connect hangs.
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$tsan/tests/swarm/engine/swarm_engine_unit_tests" \
    --gtest_filter='ClusterMonitor*:SwarmManager*:SwarmController*:SwarmCommands*:SwarmStoreTest.*Thread*'
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$tsan/tests/swarm/engine/swarm_engine_sshd_tests"
  # The control-action worker posting into the confirmation modal's mailbox while the UI thread polls it, opens
  # another action and posts the late result as a notification.
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$tsan/tests/swarm/ui/swarm_ui_unit_tests" \
    --gtest_filter='SwarmConfirmModal*'
  # The plug-in scheduler running instances while the UI thread activates, deactivates, reconfigures and stops; a
  # pane's lease revoked and the engine stopped while a script waits on a remote command; plugins.db shared.
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$tsan/tests/plugins/runtime/plugins_runtime_unit_tests" \
    --gtest_filter='PluginEngine*:PluginDataStore*:KvApi*'
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$tsan/tests/plugins/runtime/plugins_runtime_sshd_tests"

  # The same swarm engine tests under AddressSanitizer: a session or job outliving its owner shows as a
  # use-after-free here.
  asan=${OVRIN_ASAN_BUILD_DIR:-$build-asan}
  asan_folders="lumo;app;connections;ssh;plugins/runtime;swarm/engine"
  if [ ! -f "$asan/build.ninja" ] || ! grep -qx "OVRIN_ONLY:STRING=$asan_folders" "$asan/CMakeCache.txt"; then
    cmake -S "$root" -B "$asan" -G Ninja -DOVRIN_SANITIZE=address -DOVRIN_ONLY="$asan_folders" \
      -DOVRIN_BUILD_BENCH=OFF >/dev/null
  fi
  cmake --build "$asan" --parallel "$(nproc)" --target swarm_engine_unit_tests swarm_engine_sshd_tests \
    plugins_runtime_unit_tests plugins_runtime_sshd_tests
  ASAN_OPTIONS="detect_leaks=1:halt_on_error=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    "$asan/tests/swarm/engine/swarm_engine_unit_tests"
  ASAN_OPTIONS="detect_leaks=1:halt_on_error=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    "$asan/tests/swarm/engine/swarm_engine_sshd_tests"
  # The plug-in runtime: a Lua state, a lease or an instance outliving its pane or engine shows here.
  ASAN_OPTIONS="detect_leaks=1:halt_on_error=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    "$asan/tests/plugins/runtime/plugins_runtime_unit_tests"
  ASAN_OPTIONS="detect_leaks=1:halt_on_error=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    "$asan/tests/plugins/runtime/plugins_runtime_sshd_tests"
fi

# A crash, leak or time-out of a parser on its fuzz corpus fails the run. Not when only some tests were asked for.
if [ $# -eq 0 ]; then
  if command -v clang++-14 >/dev/null 2>&1 || command -v clang++ >/dev/null 2>&1; then
    OVRIN_FUZZ_BUILD_DIR=${OVRIN_FUZZ_BUILD_DIR:-$build-fuzz} bash "$root/fuzz/run-all" --short
  else
    echo "test: clang is missing, so the fuzz targets did not run" >&2
  fi
fi
