#!/bin/bash
# Cover thumbnails: our chain (decode, box resize to 152 x 228, 3 mips, BC7/BC3/BC1, DDS)
# on 200 generated 600 x 900 covers under Wine, then Debian's ImageMagick making DXT5 and
# DXT1 thumbnails of the same PNG files, in wall time per image, and ImageMagick's DXT1
# and DXT5 of one 2048 x 2048 image measured the same way.  Figures only: nothing here
# passes or fails.
#
#   tools/bench-thumbnails.sh
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v convert >/dev/null; then
  echo "==> installing imagemagick"
  apt-get install -y --no-install-recommends imagemagick >/dev/null
fi

NARO_SETUP_BENCHMARK=1 bash tools/setup.sh
cmake --preset x64 -DOV_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build/x64 -j2 --target bench_ov_image_thumbnails

if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=:119
  Xvfb "$DISPLAY" -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
fi
export OV_WINE_PREFIX_ROOT=$PWD/build/x64/wine

work=$(mktemp -d)
trap 'rm -rf "$work"; [ -n "${xvfb:-}" ] && kill $xvfb 2>/dev/null || true' EXIT

echo "==> ours (x64 under Wine)"
tools/wine-run.sh x64 build/x64/benchmarks/bench_ov_image_thumbnails.exe "--covers-dir=Z:${work//\//\\}"

count=$(ls "$work"/cover*.png | wc -l)
for kind in dxt5 dxt1; do
  t0=$(date +%s.%N)
  for f in "$work"/cover*.png; do
    convert "$f" -resize '152x228^' -define dds:compression=$kind -define dds:mipmaps=2 "${f%.png}.$kind.dds"
  done
  t1=$(date +%s.%N)
  printf "ImageMagick %s thumbnails  %8.2f ms per image (%d images)\n" "$kind" \
    "$(echo "($t1 - $t0) * 1000 / $count" | bc -l)" "$count"
done

# One large image: ImageMagick's encoders, timed, and their PSNR against the source.
convert -size 2048x2048 plasma:fractal -seed 3 "$work/big.png"
for kind in dxt1 dxt5; do
  t0=$(date +%s.%N)
  convert "$work/big.png" -define dds:compression=$kind -define dds:mipmaps=0 "$work/big.$kind.dds"
  t1=$(date +%s.%N)
  psnr=$(compare -metric PSNR "$work/big.png" "$work/big.$kind.dds" null: 2>&1 || true)
  printf "ImageMagick %s 2048x2048   %8.2f MPixel/s  PSNR %s dB\n" "$kind" \
    "$(echo "4.194304 / ($t1 - $t0)" | bc -l)" "$psnr"
done
