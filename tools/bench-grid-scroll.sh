#!/bin/bash
# The library grid scrolled over 50,000 games under Wine (cold, warm and resized passes,
# then the thumbnail builders' throughput on 500 distinct covers), and beside it Debian's
# ImageMagick making the same DDS thumbnails (DXT5, 2 mips) of the same 500 PNG files with
# as many convert processes at once as our CPU encoder runs.  Figures only: nothing here
# passes or fails.  The games' folders are made here, natively: each holds a hard link to
# one of the 500 covers (the launcher's file calls under Wine would take tens of minutes
# for 50,000); all of it is removed at the end.
#
#   tools/bench-grid-scroll.sh [--games=N] [--speed=PX]
#   BENCH_WORK=DIR  where the fixture goes (a new folder below it; the default is $TMPDIR)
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

games=50000
for a in "$@"; do
  case "$a" in --games=*) games=${a#--games=} ;; esac
done
work=$(mktemp -d ${BENCH_WORK:+-p "$BENCH_WORK"})
trap 'rm -rf "$work"; [ -n "${xvfb:-}" ] && kill $xvfb 2>/dev/null || true' EXIT
win() { echo "Z:${1//\//\\}"; }

echo "==> the fixture: 500 covers and $games games' folders"
tools/wine-run.sh x64 build/x64/benchmarks/bench_library_grid.exe "--write-covers=$(win "$work/covers")"
t0=$(date +%s.%N)
python3 - "$work" "$games" <<'PY'
import os, shutil, sys
work, games = sys.argv[1], int(sys.argv[2])
linked, n = 0, 0
while n < games:
    n += 1
    folder = os.path.join(work, "Assets", str(n // 1000), str(n))
    os.makedirs(folder)
    source = os.path.join(work, "covers", "cover-%d.png" % ((n - 1) % 500))
    target = os.path.join(folder, "cover.png")
    try:
        os.link(source, target)
        linked += 1
    except OSError:
        # Copies of every cover would fill the disk: without links the grid is smaller.
        games = min(games, 2000)
        shutil.copyfile(source, target)
print("%d games, %d covers linked, %d copied" % (n, linked, n - linked))
with open(os.path.join(work, "games"), "w") as f:
    f.write(str(n))
PY
t1=$(date +%s.%N)
printf "fixture made natively in %.1f s\n" "$(echo "$t1 - $t0" | bc -l)"

echo "==> ours (x64 under Wine)"
tools/wine-run.sh x64 build/x64/benchmarks/bench_library_grid.exe "--fixture=$(win "$work")" "$@" "--games=$(cat "$work/games")" | tee "$work/ours.txt"

# The size our builders made and the parallelism our CPU encoder had (a quarter of the
# processors, 2 to 8).
jobs=$(sed -n 's/.*CPU encoder parallelism \([0-9]*\).*/\1/p' "$work/ours.txt")
jobs=${jobs:-2}
size=$(sed -n 's/.*distinct covers at \([0-9]*x[0-9]*\):.*/\1/p' "$work/ours.txt")
size=${size:-240x360}
count=$(ls "$work"/covers/cover-*.png | wc -l)
t0=$(date +%s.%N)
ls "$work"/covers/cover-*.png | xargs -P "$jobs" -I{} \
  convert {} -resize "${size}^" -define dds:compression=dxt5 -define dds:mipmaps=2 {}.dds
t1=$(date +%s.%N)
printf "ImageMagick dxt5 thumbnails: %.1f images/s (%d images, %d at once)\n" \
  "$(echo "$count / ($t1 - $t0)" | bc -l)" "$count" "$jobs"
