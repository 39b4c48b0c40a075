#!/bin/bash
# Image decoding of the viewer: the decode core's stages and whole files under Wine
# (benchmarks/pela_decode_stages.cpp: an 8K 16-bit Display P3 PNG, an 8K cICP 9/16 PNG, a
# 24 MP Display P3 JPEG and an 8K Radiance file; then an 8K HDR JPEG XL and an 8K 10-bit
# AVIF that Debian's cjxl and avifenc make here from the cICP PNG), then in wall time on
# the same files: Debian's ImageMagick ("convert in -depth 16 rgba:/dev/null") on the
# first four, libjpeg-turbo's djpeg on the JPEG, djxl (decode only) on the JPEG XL and
# avifdec (decode only, --info) on the AVIF.  Figures only: nothing here passes or fails.
#
#   tools/bench-decode.sh
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in convert djpeg cjxl djxl avifenc avifdec; do
  if ! command -v $tool >/dev/null; then
    echo "==> installing imagemagick, libjpeg-turbo-progs, libjxl-tools and libavif-bin"
    apt-get install -y --no-install-recommends imagemagick libjpeg-turbo-progs libjxl-tools libavif-bin >/dev/null
    break
  fi
done

NARO_SETUP_BENCHMARK=1 bash tools/setup.sh
cmake --preset x64 -DOV_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build/x64 -j2 --target bench_pela_decode_stages PELA

if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=:117
  Xvfb "$DISPLAY" -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
fi
export OV_WINE_PREFIX_ROOT=$PWD/build/x64/wine

work=$(mktemp -d)
trap 'rm -rf "$work"; [ -n "${xvfb:-}" ] && kill $xvfb 2>/dev/null || true' EXIT
bench=build/x64/benchmarks/bench_pela_decode_stages.exe
windir="Z:${work//\//\\}"

echo "==> the files (8K JPEG XL and AVIF by cjxl and avifenc from the cICP PNG)"
tools/wine-run.sh x64 $bench "--files-dir=$windir" --files-only
cjxl "$work/cicp-9-16.png" "$work/hdr-8k.jxl" -d 1 -e 3 -x color_space=RGB_D65_202_Rel_PeQ --quiet
avifenc -d 10 -y 420 --cicp 9/16/9 -s 8 -j all "$work/cicp-9-16.png" "$work/hdr-8k-10bit.avif" >/dev/null

echo "==> ours (x64 under Wine)"
tools/wine-run.sh x64 $bench "--codec-files=$windir"

seconds () { local t0 t1; t0=$(date +%s.%N); eval "$1" >/dev/null 2>&1; t1=$(date +%s.%N); echo "$t1 - $t0" | bc -l; }
row () { printf "%-20s %-18s %9.1f ms\n" "$1" "$2" "$(echo "$3 * 1000" | bc -l)"; }
for f in p3-16bit.png cicp-9-16.png p3-24mp.jpg scene.hdr; do
  row "ImageMagick convert" "$f" "$(seconds "convert '$work/$f' -depth 16 rgba:/dev/null")"
done
row djpeg p3-24mp.jpg "$(seconds "djpeg -outfile /dev/null '$work/p3-24mp.jpg'")"
row "djxl (all cores)" hdr-8k.jxl "$(seconds "djxl '$work/hdr-8k.jxl'")"
row "avifdec -j all" hdr-8k-10bit.avif "$(seconds "avifdec -j all --info '$work/hdr-8k-10bit.avif'")"
