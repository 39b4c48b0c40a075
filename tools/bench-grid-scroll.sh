#!/bin/bash
# The library grid scrolled over 50,000 games under Wine (cold, warm and resized passes,
# then the thumbnail builders' throughput on 500 distinct covers), and beside it Debian's
# ImageMagick making the same DDS thumbnails (DXT5, 2 mips) of the same 500 PNG files with
# as many convert processes at once as our CPU encoder runs.  Figures only: nothing here
# passes or fails.
#
#   tools/bench-grid-scroll.sh [--games=N] [--speed=PX]
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v convert >/dev/null; then
  echo "==> installing imagemagick"
  apt-get install -y --no-install-recommends imagemagick >/dev/null
fi

NARO_SETUP_BENCHMARK=1 bash tools/setup.sh
cmake --preset x64 -DOV_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build/x64 -j2 --target bench_library_grid

if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=:119
  Xvfb "$DISPLAY" -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
fi
export OV_WINE_PREFIX_ROOT=$PWD/build/x64/wine

work=$(mktemp -d)
trap 'rm -rf "$work"; [ -n "${xvfb:-}" ] && kill $xvfb 2>/dev/null || true' EXIT

echo "==> ours (x64 under Wine)"
tools/wine-run.sh x64 build/x64/benchmarks/bench_library_grid.exe "--covers-dir=Z:${work//\//\\}" "$@" | tee "$work/ours.txt"

# The size our builders made and the parallelism our CPU encoder had (a quarter of the
# processors, 2 to 8).
jobs=$(sed -n 's/.*CPU encoder parallelism \([0-9]*\).*/\1/p' "$work/ours.txt")
jobs=${jobs:-2}
size=$(sed -n 's/.*distinct covers at \([0-9]*x[0-9]*\):.*/\1/p' "$work/ours.txt")
size=${size:-240x360}
count=$(ls "$work"/cover-*.png | wc -l)
t0=$(date +%s.%N)
ls "$work"/cover-*.png | xargs -P "$jobs" -I{} \
  convert {} -resize "${size}^" -define dds:compression=dxt5 -define dds:mipmaps=2 {}.dds
t1=$(date +%s.%N)
printf "ImageMagick dxt5 thumbnails: %.1f images/s (%d images, %d at once)\n" \
  "$(echo "$count / ($t1 - $t0)" | bc -l)" "$count" "$jobs"
