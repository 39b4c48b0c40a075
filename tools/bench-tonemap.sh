#!/bin/bash
# Tone-mapping throughput against a reference tone mapper, in pixels per second.
#
# Builds and runs the viewer's tone-mapping benchmark (x64 under Wine) on its synthetic
# 8K scene, has it write the scene as a Radiance file, then times Debian's pfstmo global
# Reinhard operator on that file minus a plain read-and-write run, so that only the tone
# mapping is counted.  Figures only: nothing here passes or fails on speed.
#
#   tools/bench-tonemap.sh
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v pfstmo_reinhard02 >/dev/null || ! command -v pfsin >/dev/null; then
  echo "==> installing pfstools and pfstmo"
  apt-get install -y --no-install-recommends pfstools pfstmo >/dev/null
fi

NARO_SETUP_BENCHMARK=1 bash tools/setup.sh
cmake --preset x64 -DOV_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build/x64 -j4 --target bench_pela_tonemap_sdr

if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=:119
  Xvfb "$DISPLAY" -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null || true' EXIT
fi
export OV_WINE_PREFIX_ROOT=$PWD/build/x64/wine

work=$(mktemp -d)
trap 'rm -rf "$work"; [ -n "${xvfb:-}" ] && kill $xvfb 2>/dev/null || true' EXIT
scene="$work/scene.hdr"

echo "==> ours (x64 under Wine)"
tools/wine-run.sh x64 build/x64/benchmarks/bench_pela_tonemap_sdr.exe "--scene-hdr=Z:${scene//\//\\}"

pixels=$((7680 * 4320))
seconds () { local t0 t1; t0=$(date +%s.%N); eval "$1"; t1=$(date +%s.%N); echo "$t1 - $t0" | bc -l; }
echo "==> reference: pfstmo_reinhard02 (global operator)"
io=$(seconds "pfsin '$scene' | pfsout '$work/plain.ppm'")
tmo=$(seconds "pfsin '$scene' | pfstmo_reinhard02 | pfsout '$work/mapped.ppm'")
net=$(echo "$tmo - $io" | bc -l)
printf "pfsin+pfsout       %8.3f s\n" "$io"
printf "with reinhard02    %8.3f s\n" "$tmo"
if [ "$(echo "$net > 0" | bc -l)" = 1 ]; then
  printf "reinhard02         %8.3f s  %.0f pixels/s\n" "$net" "$(echo "$pixels / $net" | bc -l)"
else
  echo "reinhard02: not measurable above its file I/O"
fi
