#!/bin/bash
# Grid thumbnails made by LoadLibraryTextureEx from 200 generated 600 x 900 covers under
# Wine, every CPU asking at once with the CPU encoder's semaphore on (with the floor and the
# decode alone on the same threads), and beside it Debian's ImageMagick making the same DDS
# thumbnails (DXT5, 2 mips) of the same PNG files with as many convert processes at once as
# the semaphore lets our encoder run.  One table.  Figures only: nothing here passes or fails.
#
#   tools/bench-library-thumbnails.sh [--covers=N]
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v convert >/dev/null; then
  echo "==> installing imagemagick"
  apt-get install -y --no-install-recommends imagemagick >/dev/null
fi

NARO_SETUP_BENCHMARK=1 bash tools/setup.sh
cmake --preset x64 -DOV_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build/x64 -j2 --target bench_library_thumbnails

if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=:119
  Xvfb "$DISPLAY" -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
fi
export OV_WINE_PREFIX_ROOT=$PWD/build/x64/wine

work=$(mktemp -d)
trap 'rm -rf "$work"; [ -n "${xvfb:-}" ] && kill $xvfb 2>/dev/null || true' EXIT

tools/wine-run.sh x64 build/x64/benchmarks/bench_library_thumbnails.exe "--covers-dir=Z:${work//\//\\}" "$@" \
  | tr -d '\r' > "$work/ours.txt"

# The parallelism our CPU encoder had (a quarter of the processors, 2 to 8) and the box.
jobs=$(sed -n 's/.*CPU encoder parallelism \([0-9]*\).*/\1/p' "$work/ours.txt")
jobs=${jobs:-2}
box=$(sed -n 's/.* covers at \([0-9]*x[0-9]*\) .*/\1/p' "$work/ours.txt")
box=${box:-240x360}
count=$(ls "$work"/*/cover.png | wc -l)
TIMEFORMAT='%R %U %S'
times=$( { time (ls "$work"/*/cover.png | xargs -P "$jobs" -I{} \
  convert {} -resize "${box}^" -define dds:compression=dxt5 -define dds:mipmaps=2 {}.dds) ; } 2>&1 )
read -r wall user sys <<<"$times"
made=$(ls "$work"/*/cover.png.dds 2>/dev/null | wc -l)

cat "$work/ours.txt"
printf "%-52s %7d %8d %9.2f %10.1f %9.2f\n" "peer: ImageMagick convert (DXT5, 2 mips)" "$made" "$jobs" "$wall" \
  "$(echo "$made / $wall" | bc -l)" "$(echo "$user + $sys" | bc -l)"
[ "$made" = "$count" ] || echo "(ImageMagick made $made of $count)"
