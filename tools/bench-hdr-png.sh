#!/bin/bash
# HDR10 PNG save of an 8K scene: our phases and file size, then Debian's ImageMagick and
# OpenImageIO writing a 16-bit PNG of the same pixels (read from our Radiance file of the
# scene), with their times and sizes, on the same cores.  Figures only: nothing here
# passes or fails.
#
#   tools/bench-hdr-png.sh [CORES]      e.g. 4-7 (default: every core)
#
# The run is pinned to CORES with taskset and our passes use as many threads as CORES
# names.  OV_BENCH_WIC=1 also times the system's (WIC) encoder, which takes minutes.
set -euo pipefail
cd "$(dirname "$0")/.."

cores=${1:-}
pin=()
threads=()
if [ -n "$cores" ]; then
  pin=(taskset -c "$cores")
  threads=("--threads=$(taskset -c "$cores" nproc)")
fi

if ! command -v convert >/dev/null; then
  echo "==> installing imagemagick"
  apt-get install -y --no-install-recommends imagemagick >/dev/null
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
wic=()
[ -n "${OV_BENCH_WIC:-}" ] && wic=(--with-wic)
samples="$work/samples.ppm"
ours="$work/ours.png"
"${pin[@]}" tools/wine-run.sh x64 build/x64/benchmarks/bench_pela_hdr_png_save.exe "--scene-hdr=Z:${scene//\//\\}" \
  "--samples-ppm=Z:${samples//\//\\}" "--png-out=Z:${ours//\//\\}" \
  "${threads[@]}" "${wic[@]}"

seconds () { local t0 t1; t0=$(date +%s.%N); eval "$1" >/dev/null 2>&1; t1=$(date +%s.%N); echo "$t1 - $t0" | bc -l; }
# Like for like: ImageMagick compressing our own 16-bit PQ samples (read from a PPM, its
# read timed apart).  Then, as a figure of the field, both tools from the Radiance file
# (RGBE's 8-bit mantissas make those samples compress far better than the PQ ones).
t=$(seconds "${pin[*]} convert '$samples' '$work/samples.pam'")
printf "ImageMagick PPM read + PAM write  %8.3f s\n" "$t"
t=$(seconds "${pin[*]} convert '$samples' '$work/samples.png'")
printf "ImageMagick PPM read + PNG write  %8.3f s  %12d bytes\n" "$t" "$(stat -c %s "$work/samples.png")"
# Our file read back by ImageMagick: the number of pixels that differ from the samples.
if [ -e "$ours" ]; then
  printf "ImageMagick reading our file: %s pixels differ from the samples\n" \
    "$(compare -metric AE "$ours" "$samples" null: 2>&1 || true)"
fi
t=$(seconds "${pin[*]} convert '$scene' -depth 16 '$work/magick.pam'")
printf "ImageMagick read + PAM write   %8.3f s\n" "$t"
t=$(seconds "${pin[*]} convert '$scene' -depth 16 '$work/magick.png'")
printf "ImageMagick read + PNG write   %8.3f s  %12d bytes\n" "$t" "$(stat -c %s "$work/magick.png")"
if command -v oiiotool >/dev/null; then
  t=$(seconds "${pin[*]} oiiotool '$scene' -d uint16 -o '$work/oiio.png'")
  printf "oiiotool                       %8.3f s  %12d bytes\n" "$t" "$(stat -c %s "$work/oiio.png")"
fi
