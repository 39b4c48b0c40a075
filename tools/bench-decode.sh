#!/bin/bash
# Image decoding of the viewer: the decode core's stages and whole files under Wine
# (benchmarks/pela_decode_stages.cpp: an 8K 16-bit Display P3 PNG, an 8K cICP 9/16 PNG, a
# 24 MP Display P3 JPEG and an 8K Radiance file), then Debian's ImageMagick
# ("convert in -depth 16 rgba:/dev/null") on the same four files and libjpeg-turbo's djpeg
# on the JPEG, in wall time.  Figures only: nothing here passes or fails.
#
#   tools/bench-decode.sh
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v convert >/dev/null || ! command -v djpeg >/dev/null; then
  echo "==> installing imagemagick and libjpeg-turbo-progs"
  apt-get install -y --no-install-recommends imagemagick libjpeg-turbo-progs >/dev/null
fi

NARO_SETUP_BENCHMARK=1 bash tools/setup.sh
cmake --preset x64 -DOV_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build/x64 -j2 --target bench_pela_decode_stages

if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=:117
  Xvfb "$DISPLAY" -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
fi
export OV_WINE_PREFIX_ROOT=$PWD/build/x64/wine

work=$(mktemp -d)
trap 'rm -rf "$work"; [ -n "${xvfb:-}" ] && kill $xvfb 2>/dev/null || true' EXIT

echo "==> ours (x64 under Wine)"
tools/wine-run.sh x64 build/x64/benchmarks/bench_pela_decode_stages.exe "--files-dir=Z:${work//\//\\}"

seconds () { local t0 t1; t0=$(date +%s.%N); eval "$1" >/dev/null 2>&1; t1=$(date +%s.%N); echo "$t1 - $t0" | bc -l; }
for f in p3-16bit.png cicp-9-16.png p3-24mp.jpg scene.hdr; do
  t=$(seconds "convert '$work/$f' -depth 16 rgba:/dev/null")
  printf "ImageMagick convert %-14s %9.1f ms\n" "$f" "$(echo "$t * 1000" | bc -l)"
done
t=$(seconds "djpeg -outfile /dev/null '$work/p3-24mp.jpg'")
printf "djpeg               %-14s %9.1f ms\n" "p3-24mp.jpg" "$(echo "$t * 1000" | bc -l)"
