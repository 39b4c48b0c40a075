#!/usr/bin/env bash
# The project's commands.
#
#   tools/naro.sh run    set up, build NARO and what it loads (x64) and start it under Wine
#   tools/naro.sh test   set up, build x64 and x86, run every test; ends with a summary line
#   tools/naro.sh bench  set up, build and run the benchmarks (figures only)
#   tools/naro.sh build  set up and build both architectures
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
cmd=${1:-test}
# Orphaned descendants (Wine's servers, which detach from the program that started them)
# are reaped by this shell, so their CPU time counts in the stage that ran them.
if [ -z "${NARO_SUBREAPER:-}" ] && command -v python3 >/dev/null; then
  export NARO_SUBREAPER=1
  exec python3 -c 'import ctypes, os, sys
ctypes.CDLL(None).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER; kept across exec
os.execvp("bash", ["bash"] + sys.argv[1:])' "$ROOT/tools/naro.sh" "$@"
fi
# Jobs: one per core this process may use (nproc follows taskset), fewer when memory is
# short: a job may be a compile, a link with full debug information or a Wine test
# program, up to about 2 GiB, and both architectures' tests may run at once.
_default_jobs() {
  local cores mem_kib by_mem
  cores=$(nproc)
  mem_kib=$(awk '/^MemTotal:/ { print $2 }' /proc/meminfo 2>/dev/null || echo 0)
  by_mem=$(( mem_kib / (2 * 1024 * 1024) ))
  [ "$by_mem" -ge 1 ] || by_mem=1
  echo $(( cores < by_mem ? cores : by_mem ))
}
JOBS=${JOBS:-$(_default_jobs)}
export JOBS
# Test jobs: a test program under Wine spends much of its time waiting (process and Wine
# starts, timers, windows), so twice as many run as there are jobs, still one per 2 GiB.
_default_test_jobs() {
  local mem_kib by_mem
  mem_kib=$(awk '/^MemTotal:/ { print $2 }' /proc/meminfo 2>/dev/null || echo 0)
  by_mem=$(( mem_kib / (2 * 1024 * 1024) ))
  [ "$by_mem" -ge 1 ] || by_mem=1
  echo $(( 2 * JOBS < by_mem ? 2 * JOBS : by_mem ))
}
TEST_JOBS=${TEST_JOBS:-$(_default_test_jobs)}
# shellcheck source=tools/stage.sh
source "$ROOT/tools/stage.sh"
# The stage lines of this run, tools/setup.sh's included, printed again before the summary.
if [ -z "${NARO_STAGE_LOG:-}" ]; then
  NARO_STAGE_LOG=$(mktemp); export NARO_STAGE_LOG
  trap 'rm -f "$NARO_STAGE_LOG"' EXIT
fi
export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/naro-ccache}
export CCACHE_BASEDIR=$ROOT
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}

setup() { stage_begin "set-up"; bash tools/setup.sh; stage_end "set-up" "$JOBS"; }

configure() { # arch [extra cmake args]
  local arch=$1; shift
  # CI: warnings are errors, no debug information (its programs are never shipped), and a
  # missing codec library or host package of the tests is an error, not a skipped test.
  local werror=OFF debug=-g1 required=OFF; [ -n "${CI:-}" ] && werror=ON && debug=-g0 && required=ON
  cmake --preset "$arch" -DOV_WERROR=$werror -DOV_DEBUG_INFO=$debug -DOV_REQUIRE_CODECS=$required \
    -DOV_REQUIRE_HOST_PACKAGES=$required "$@" >/dev/null
}

build() { # arch [extra cmake args]
  local arch=$1; shift
  stage_begin "build $arch"
  configure "$arch" "$@"
  cmake --build "build/$arch" -j "$JOBS"
  stage_end "build $arch" "$JOBS"
}

# run's build: NARO and what it loads from its folder (the naro_run target: the viewer and
# Padrix), none of the tests, with the flags the build folder already has, whichever
# command configured it (test's or build's, CI's or not); a folder not yet configured gets
# the flags test would give it here.  So run after test builds nothing that test built,
# and test after run, in the same environment, rebuilds nothing that run built.
build_run() {
  stage_begin "build x64"
  [ -f build/x64/build.ninja ] || configure x64
  cmake --build build/x64 -j "$JOBS" --target naro_run
  stage_end "build x64" "$JOBS"
}

start_xvfb() {
  if [ -z "${DISPLAY:-}" ]; then
    for n in $(seq 90 140); do
      [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] && continue
      Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
      XVFB_PID=$!
      export DISPLAY=":$n"
      XVFB_STARTED=1
      # No window manager runs on it: Wine is told not to wait for one (tools/wine-run.sh).
      export OV_WINE_DISPLAY_WITHOUT_WM=1
      trap 'kill $XVFB_PID 2>/dev/null || true' EXIT
      # Ready once its socket exists (a loaded machine may take a while).
      for _ in $(seq 100); do
        [ -S /tmp/.X11-unix/X$n ] && break
        kill -0 $XVFB_PID 2>/dev/null || { echo "Xvfb :$n did not start" >&2; exit 1; }
        sleep 0.1
      done
      [ -S /tmp/.X11-unix/X$n ] || { echo "Xvfb :$n did not come up within 10 s" >&2; exit 1; }
      break
    done
  fi
}

# 32-bit Wine needs the kernel to run i386 programs; some sandboxes cannot.
have_wine32() { /usr/lib/wine/wine --version >/dev/null 2>&1; }

run_tests() { # arch [ctest jobs]
  local arch=$1 jobs=${2:-$TEST_JOBS}
  stage_begin "tests $arch"
  rm -rf "build/$arch/test-results"
  local rc=0
  # Each program's Wine prefix is removed when it ends (tools/wine-run.sh): the disk holds
  # as many as run at once.
  export OV_WINE_PREFIX_SCRATCH=1
  # Each new prefix is a copy of one made once for this stage (tools/wine-run.sh).
  local template=$ROOT/build/$arch/wine-template
  rm -rf "$template"
  export OV_WINE_PREFIX_TEMPLATE=$template
  ctest --test-dir "build/$arch" -j "$jobs" --output-on-failure || rc=$?
  # A test program that failed runs once more, alone, and the log says so: a few end-to-end
  # and worker tests still fail now and then on a loaded machine (tracked as open faults).
  # Only its failed cases run again when its result file names them, and their second
  # results replace the first ones there; a program that crashed or left no result file
  # runs again whole (tools/rerun_failed.py).
  if [ $rc -ne 0 ]; then
    echo "==> tests $arch: running the failed test programs once more"
    rc=0
    python3 tools/rerun_failed.py "build/$arch" "tests $arch" || rc=$?
  fi
  for p in "build/$arch"/wine/*/; do
    [ -d "$p" ] && WINEPREFIX=$p /usr/lib/wine/wineserver -k 2>/dev/null || true
  done
  rm -rf "$template"
  stage_end "tests $arch" "$jobs"
  return $rc
}

summary() { # counts gtest cases over the result files of the architectures named
  local arch lists=()
  # The programs each architecture has, so a program that wrote no result counts.
  for arch in "$@"; do
    lists+=("$arch" "$(ctest --test-dir "build/$arch" -N 2>/dev/null | sed -n 's/^ *Test *#[0-9]*: *//p' | tr '\n' ' ')")
  done
  # Ends with "Tests: N passed, N failed, N skipped, N passed on a rerun", after lines
  # naming each case that passed only on its rerun.
  python3 tools/test_summary.py "${lists[@]}"
}

case "$cmd" in
  run)
    setup; build_run
    start_xvfb
    prefix=$ROOT/build/x64/wine/x64-NARO
    if [ -n "${XVFB_STARTED:-}" ]; then
      # No display here: where the window is, how to look at it, and how to end NARO by its
      # own quit (a second start with Quit hands it to the running one).
      echo "==> NARO's window is on the virtual display $DISPLAY (1920x1080), which ends with NARO"
      echo "==>   look at it: DISPLAY=$DISPLAY import -window root naro.png"
      echo "==>   end NARO:   WINEPREFIX=$prefix DISPLAY=$DISPLAY /usr/lib/wine/wine64 $ROOT/build/x64/bin/NARO.exe Quit"
    fi
    # Not exec'd, so a virtual display started here ends with NARO.
    WINEPREFIX=$prefix tools/wine-run.sh x64 "build/x64/bin/NARO.exe" "${@:2}"
    ;;
  build)
    setup; build x64; build x86
    ;;
  test)
    # The whole run is timed like a stage; stage_end reads the start noted here.
    _stage_cpu; total_cpu0=$_stage_cpu_now; total_t0=$(date +%s%N)
    setup; build x64; build x86
    rc=0; archs=x64; note=
    if have_wine32; then
      archs="x64 x86"
      if [ "$JOBS" -ge 4 ]; then
        # Both architectures at once, each with half the test jobs; each one's output is
        # shown whole when it ends.
        # The stage of both counts the Wine servers the two leave behind as well.
        half=$(( TEST_JOBS / 2 ))
        logs=$(mktemp -d)
        stage_begin "tests x64 and x86"
        run_tests x64 $half >"$logs/x64" 2>&1 & p64=$!
        run_tests x86 $(( TEST_JOBS - half )) >"$logs/x86" 2>&1 & p86=$!
        wait $p64 || rc=1; cat "$logs/x64"
        wait $p86 || rc=1; cat "$logs/x86"
        stage_end "tests x64 and x86" "$TEST_JOBS"
        rm -rf "$logs"
      else
        run_tests x64 || rc=1
        run_tests x86 || rc=1
      fi
    else
      run_tests x64 || rc=1
      note="==> tests x86 skipped: 32-bit Wine cannot run on this machine (wine32 missing or no i386 execution)"
    fi
    _stage_t0=$total_t0; _stage_cpu0=$total_cpu0
    stage_end "total" "$JOBS" >/dev/null
    # Every stage line once more, where the time went at a glance.
    echo "==> stages ($(nproc) cores, $JOBS jobs, $TEST_JOBS test jobs):"
    sed 's/^/==>   /' "$NARO_STAGE_LOG"
    [ -z "$note" ] || echo "$note"
    # The summary is the run's last line.
    summary $archs || rc=1
    exit $rc
    ;;
  bench)
    NARO_SETUP_BENCHMARK=1 setup
    build x64 -DOV_BUILD_BENCHMARKS=ON
    start_xvfb
    for b in build/x64/benchmarks/*.exe; do
      [ -e "$b" ] || { echo "no benchmarks built"; exit 0; }
      tools/wine-run.sh x64 "$b"
    done
    ;;
  *) echo "usage: tools/naro.sh run|test|build|bench" >&2; exit 2 ;;
esac
