#!/usr/bin/env bash
# Installs what is missing (test tools too), builds, starts Xvfb for the GL tests and runs every test (while they run,
# the sanitizer and fuzz build dirs are made at low priority), then the tests that must run alone, the threads' tests
# under ThreadSanitizer and AddressSanitizer, and each fuzz target for about 20 s on its corpus (fuzz/run-all --short).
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
if [ $# -gt 0 ]; then
  # Only the tests asked for. A test that fails once is a failure: nothing is run again.
  ctest --output-on-failure --parallel "$(nproc)" --timeout 600 "$@"
  exit 0
fi

# The sanitizer and fuzz builds are made while the tests run, at the lowest priority, so they take only what the
# tests leave idle (the swarm and sshd tests spend most of their time waiting on their peers). The tests that time
# the running program or load every core on purpose (labels "gl-serial", "sshd-serial") wait until those builds are
# done and run on their own.
tsan=${OVRIN_TSAN_BUILD_DIR:-$build-tsan}
fuzz=${OVRIN_FUZZ_BUILD_DIR:-$build-fuzz}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ovrin-ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# A compile the cache misses runs the compiler alone, without a preprocessor pass to hash its output first.
export CCACHE_DEPEND=${CCACHE_DEPEND:-1}
side_log=$build/side-builds.log
# The ThreadSanitizer build uses clang where it is installed (the fuzz build, which holds the AddressSanitizer tests
# too, needs it anyway): with UBSan, g++ took six times as long over the same files.
side_cc=$(command -v clang-14 || command -v clang || command -v cc)
side_cxx=$(command -v clang++-14 || command -v clang++ || command -v c++)
have_clang=$(command -v clang++-14 || command -v clang++ || true)
fuzz_tests="swarm/engine;plugins/runtime"
# configure_side DIR SANITIZER FOLDERS [TEST_FILES]: a build dir made for other folders, other test files or another
# compiler is made again.
configure_side() {
  local dir=$1 sanitizer=$2 folders=$3 files=${4:-}
  if [ -f "$dir/CMakeCache.txt" ] && { ! grep -qxF "OVRIN_ONLY:STRING=$folders" "$dir/CMakeCache.txt" ||
    ! grep -qxF "OVRIN_TEST_FILES:STRING=$files" "$dir/CMakeCache.txt" ||
    ! grep -qxF -e "CMAKE_CXX_COMPILER:STRING=$side_cxx" -e "CMAKE_CXX_COMPILER:FILEPATH=$side_cxx" \
      "$dir/CMakeCache.txt"; }; then
    rm -rf "$dir"
  fi
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_C_COMPILER="$side_cc" -DCMAKE_CXX_COMPILER="$side_cxx" \
      -DOVRIN_SANITIZE="$sanitizer" -DOVRIN_ONLY="$folders" -DOVRIN_TEST_FILES="$files" \
      -DOVRIN_BUILD_BENCH=OFF >/dev/null
  fi
}
# The test files the ThreadSanitizer runs below use (their folders' helpers come with them): the build compiles only
# these. A file whose tests a run there names must be listed here.
tsan_files="StatusBarTest.cpp;TabManagerSshdTest.cpp"
tsan_files+=";RemoteFsWorkerTest.cpp;TransferQueueTest.cpp;TransferWalksTest.cpp;SftpSessionTest.cpp;TransfersPaneTest.cpp"
tsan_files+=";ClusterMonitorTest.cpp;SwarmManagerTest.cpp;SwarmManagerShutdownTest.cpp;SwarmManagerRulesTest.cpp"
tsan_files+=";SwarmControllerTest.cpp;SwarmCommandsTest.cpp;SwarmStoreTest.cpp;SwarmSessionSshdTest.cpp"
tsan_files+=";SwarmConfirmModalTest.cpp"
tsan_files+=";PluginEngineTest.cpp;PluginEngineStuckTest.cpp;PluginInstanceTest.cpp;PluginDataStoreTest.cpp;KvApiTest.cpp"
tsan_files+=";ScreensaverStuckTest.cpp"
tsan_files+=";PluginHostileSshdTest.cpp;PluginInstanceSshdTest.cpp;SshApiSshdTest.cpp"
side_builds() {
  set -e
  renice -n 19 -p "$BASHPID" >/dev/null
  # The connect and reconnect workers under ThreadSanitizer: the tab manager's sshd tests that start, abandon and
  # finish them, the status bar's VPN hand-over, and the transfer queue's workers and directory walks, built in a
  # small build dir of their own.
  configure_side "$tsan" thread "lumo;app;connections;ssh;plugins/runtime;connections_ui;terminal;sftp;swarm/engine;swarm/ui" \
    "$tsan_files"
  cmake --build "$tsan" --parallel "$(nproc)" --target terminal_sshd_tests app_unit_tests sftp_unit_tests ovrin_assets \
    swarm_engine_unit_tests swarm_engine_sshd_tests swarm_ui_unit_tests plugins_runtime_unit_tests plugins_runtime_sshd_tests
  # The parsers' fuzz targets (clang; without it they are left out, and said so at the end). Their build dir's
  # libraries carry AddressSanitizer and UBSan, so the swarm engine's and the plug-in runtime's tests are built
  # there for the runs under those two as well.
  if [ -n "$have_clang" ]; then
    if ! grep -qxF "OVRIN_FUZZ_TESTS:STRING=$fuzz_tests" "$fuzz/CMakeCache.txt" 2>/dev/null; then
      cmake -S "$root" -B "$fuzz" -G Ninja -DOVRIN_BUILD_FUZZ=ON -DOVRIN_FUZZ_TESTS="$fuzz_tests" >/dev/null
    fi
    OVRIN_FUZZ_BUILD_DIR=$fuzz bash "$root/fuzz/run-all" --build
    cmake --build "$fuzz" --parallel "$(nproc)" --target swarm_engine_unit_tests swarm_engine_sshd_tests \
      plugins_runtime_unit_tests plugins_runtime_sshd_tests
  fi
}
# In a process group of its own (job control on while it starts), so that a failing test run stops all of it.
set -m
( side_builds ) >"$side_log" 2>&1 &
side_pid=$!
set +m
stop_side() { kill -- -"$side_pid" 2>/dev/null || true; }
trap 'stop_side; cleanup' EXIT

# A test that fails once is a failure: nothing is run again.
ctest --output-on-failure --parallel "$(nproc)" --timeout 600 -LE serial
if ! wait "$side_pid"; then
  tail -n 60 "$side_log" >&2
  echo "test: the sanitizer or fuzz build failed (log: $side_log)" >&2
  exit 1
fi
trap cleanup EXIT
ctest --output-on-failure --timeout 600 -L serial

# The threads of the tab manager, the status bar, the transfer queue, the swarm engine and dashboard and the plug-in
# engine under ThreadSanitizer; the swarm engine and the plug-in runtime under AddressSanitizer and UBSan.
tsan_runs() {
  set -e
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
  # pane's lease revoked and the engine stopped while a script waits on a remote command; plugins.db shared; scripts
  # stuck past their deadline given up on while the pool, the screensaver engine and their owners go on.
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$tsan/tests/plugins/runtime/plugins_runtime_unit_tests" \
    --gtest_filter='PluginEngine*:PluginDataStore*:KvApi*:ScreensaverStuck*'
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$tsan/tests/plugins/runtime/plugins_runtime_sshd_tests"
}
asan_runs() {
  set -e
  if [ -z "$have_clang" ]; then
    echo "test: clang is missing, so the AddressSanitizer runs did not run"
    return 0
  fi
  ASAN_OPTIONS="detect_leaks=1:halt_on_error=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    "$fuzz/tests/swarm/engine/swarm_engine_unit_tests"
  ASAN_OPTIONS="detect_leaks=1:halt_on_error=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    "$fuzz/tests/swarm/engine/swarm_engine_sshd_tests"
  # The plug-in runtime: a Lua state, a lease or an instance outliving its pane or engine shows here.
  ASAN_OPTIONS="detect_leaks=1:halt_on_error=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    "$fuzz/tests/plugins/runtime/plugins_runtime_unit_tests"
  ASAN_OPTIONS="detect_leaks=1:halt_on_error=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    "$fuzz/tests/plugins/runtime/plugins_runtime_sshd_tests"
}
# The two sanitizer groups and the fuzz pass run side by side (started in the background, so each stops at its first
# failure), each into a log of its own that is shown when all have ended. The sanitizer runs wait on their peers
# much of the time; the fuzz pass takes the cores they leave (each target runs for a fixed time, so sharing the
# cores costs it executions, not time). A crash, leak or time-out of a parser on its fuzz corpus fails the run.
tsan_runs >"$build/tsan-runs.log" 2>&1 &
tsan_pid=$!
asan_runs >"$build/asan-runs.log" 2>&1 &
asan_pid=$!
fuzz_pid=""
if [ -n "$have_clang" ]; then
  fuzz_jobs=$(( $(nproc) > 4 ? $(nproc) - 2 : 2 ))
  OVRIN_FUZZ_BUILD_DIR=$fuzz OVRIN_FUZZ_JOBS=$fuzz_jobs bash "$root/fuzz/run-all" --short >"$build/fuzz-runs.log" 2>&1 &
  fuzz_pid=$!
fi
tsan_status=0
wait "$tsan_pid" || tsan_status=$?
asan_status=0
wait "$asan_pid" || asan_status=$?
fuzz_status=0
if [ -n "$fuzz_pid" ]; then
  wait "$fuzz_pid" || fuzz_status=$?
fi
cat "$build/tsan-runs.log" "$build/asan-runs.log"
[ -z "$fuzz_pid" ] || cat "$build/fuzz-runs.log"
if [ "$tsan_status" -ne 0 ] || [ "$asan_status" -ne 0 ]; then
  echo "test: a sanitizer run failed (ThreadSanitizer: exit $tsan_status, AddressSanitizer: exit $asan_status)" >&2
  exit 1
fi
if [ -z "$fuzz_pid" ]; then
  echo "test: clang is missing, so the fuzz targets did not run" >&2
elif [ "$fuzz_status" -ne 0 ]; then
  echo "test: a fuzz target failed (exit $fuzz_status)" >&2
  exit 1
fi
