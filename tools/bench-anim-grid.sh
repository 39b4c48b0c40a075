#!/bin/bash
# Animated covers in the grid view (benchmarks/library_anim_grid.cpp, x64 under Wine):
# ".anim" builds of 50 generated 120-frame GIFs beside decoding alone, and a scrolling
# grid of 50,000 games with 2,000 animated covers (frame times, video memory against the
# budget, evictions per second) beside the same scroll without animation.  Then Debian's
# ImageMagick coalescing and resizing the same GIFs to the same box
# ("convert in.gif -coalesce -resize WxH^ out-%03d.png") with as many threads as our
# build's pool, in frames per second of wall time.  Figures only: nothing here passes or
# fails.
#
#   tools/bench-anim-grid.sh [frames]
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-600}

if ! command -v convert >/dev/null; then
  echo "==> installing imagemagick"
  apt-get install -y --no-install-recommends imagemagick >/dev/null
fi

NARO_SETUP_BENCHMARK=1 bash tools/setup.sh
cmake --preset x64 -DOV_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build/x64 -j2 --target bench_library_anim_grid

if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=:117
  Xvfb "$DISPLAY" -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
fi
export OV_WINE_PREFIX_ROOT=$PWD/build/x64/wine

work=$(mktemp -d)
trap 'rm -rf "$work"; [ -n "${xvfb:-}" ] && kill $xvfb 2>/dev/null || true' EXIT

echo "==> ours (x64 under Wine)"
tools/wine-run.sh x64 build/x64/benchmarks/bench_library_anim_grid.exe "--frames=$frames" "--files-dir=Z:${work//\//\\}" \
  | tee "$work/ours.txt"

threads=$(sed -n 's/^\[anim-grid\] pool threads: \([0-9]*\).*/\1/p' "$work/ours.txt")
box=$(sed -n 's/.*frames, \([0-9]*x[0-9]*\)).*/\1/p' "$work/ours.txt")
n=0
t0=$(date +%s.%N)
for f in "$work"/anim-*.gif; do
  out="$work/im-$(basename "${f%.gif}")"
  mkdir -p "$out"
  convert -limit thread "${threads:-1}" "$f" -coalesce -resize "${box:-152x228}^" "$out/out-%03d.png"
  n=$((n + $(ls "$out" | wc -l)))
done
t1=$(date +%s.%N)
printf "%-58s %28.1f frames/s  (%d frames, %s threads, %s)\n" "ImageMagick coalesce + resize to PNG" \
  "$(echo "$n / ($t1 - $t0)" | bc -l)" "$n" "${threads:-1}" "${box:-152x228}"
