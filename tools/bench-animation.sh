#!/bin/bash
# Animated images in the viewer: frames per second decoded and made into textures for
# 300-frame 1080p GIF, APNG and AVIF files (benchmarks/pela_animation_frames.cpp, under
# Wine, AVIF with the CPU and the GPU YUV conversion, beside a memcpy of the frames), then
# Debian's ImageMagick ("convert in -coalesce null:") on the same three files, in frames
# per second of wall time.  Figures only: nothing here passes or fails.
#
#   tools/bench-animation.sh [frames]
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-300}

if ! command -v convert >/dev/null; then
  echo "==> installing imagemagick"
  apt-get install -y --no-install-recommends imagemagick >/dev/null
fi

NARO_SETUP_BENCHMARK=1 bash tools/setup.sh
cmake --preset x64 -DOV_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build/x64 -j2 --target bench_pela_animation_frames PELA

if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=:118
  Xvfb "$DISPLAY" -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
fi
export OV_WINE_PREFIX_ROOT=$PWD/build/x64/wine

work=$(mktemp -d)
trap 'rm -rf "$work"; [ -n "${xvfb:-}" ] && kill $xvfb 2>/dev/null || true' EXIT

echo "==> ours (x64 under Wine), $frames frames of 1920x1080"
tools/wine-run.sh x64 build/x64/benchmarks/bench_pela_animation_frames.exe "--frames=$frames" "--files-dir=Z:${work//\//\\}"

# ImageMagick may read only the first image of a file (APNG, AVIF sequences): its rate is
# over the frames it read, which are counted apart (untimed).
for f in anim-1080p.gif anim-1080p.png anim-1080p.avif; do
  n=$(identify -format "%n\n" "$work/$f" 2>/dev/null | head -1)
  t0=$(date +%s.%N)
  convert "$work/$f" -coalesce null: >/dev/null 2>&1 || echo "ImageMagick could not read $f"
  t1=$(date +%s.%N)
  printf "ImageMagick convert -coalesce %-16s %5s frames read %8.1f frames/s\n" "$f" "${n:-0}" \
    "$(echo "${n:-0} / ($t1 - $t0)" | bc -l)"
done
