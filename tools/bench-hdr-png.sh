#!/bin/bash
# HDR10 PNG save of an 8K scene: our phases and file size, then Debian's ImageMagick and
# OpenImageIO writing a 16-bit PNG of the same pixels (read from our Radiance file of the
# scene), with their times and sizes.  Figures only: nothing here passes or fails.
#
#   tools/bench-hdr-png.sh
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v convert >/dev/null || ! command -v oiiotool >/dev/null; then
  echo "==> installing imagemagick and openimageio-tools"
  apt-get install -y --no-install-recommends imagemagick openimageio-tools >/dev/null
fi

NARO_SETUP_BENCHMARK=1 bash tools/setup.sh
cmake --preset x64 -DOV_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build/x64 -j2 --target bench_pela_hdr_png_save

if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=:118
  Xvfb "$DISPLAY" -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
fi
export OV_WINE_PREFIX_ROOT=$PWD/build/x64/wine

work=$(mktemp -d)
trap 'rm -rf "$work"; [ -n "${xvfb:-}" ] && kill $xvfb 2>/dev/null || true' EXIT
scene="$work/scene.hdr"

echo "==> ours (x64 under Wine)"
tools/wine-run.sh x64 build/x64/benchmarks/bench_pela_hdr_png_save.exe "--scene-hdr=Z:${scene//\//\\}"

seconds () { local t0 t1; t0=$(date +%s.%N); eval "$1" >/dev/null 2>&1; t1=$(date +%s.%N); echo "$t1 - $t0" | bc -l; }
t=$(seconds "convert '$scene' -depth 16 '$work/magick.png'")
printf "ImageMagick convert  %8.3f s  %12d bytes\n" "$t" "$(stat -c %s "$work/magick.png")"
t=$(seconds "oiiotool '$scene' -d uint16 -o '$work/oiio.png'")
printf "oiiotool             %8.3f s  %12d bytes\n" "$t" "$(stat -c %s "$work/oiio.png")"
