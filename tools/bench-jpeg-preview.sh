#!/bin/bash
# The JPEG preview paths on a 24 MP progressive JPEG made here with Debian's cjpeg: ours
# (DC preview, stb_image, WIC, x64 under Wine) and, on the same file, Debian's djpeg with
# -scale 1/8 and in full, in wall time per image.  Also BC7 decompression.  Figures only:
# nothing here passes or fails.
#
#   tools/bench-jpeg-preview.sh
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset x64 -DOV_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build/x64 -j2 --target bench_pela_jpeg_preview

if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=:118
  Xvfb "$DISPLAY" -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
fi
export OV_WINE_PREFIX_ROOT=$PWD/build/x64/wine

work=$(mktemp -d)
trap 'rm -rf "$work"; [ -n "${xvfb:-}" ] && kill $xvfb 2>/dev/null || true' EXIT

convert -size 6000x4000 plasma:fractal -seed 5 "$work/big.ppm"
cjpeg -progressive -quality 90 -outfile "$work/big.jpg" "$work/big.ppm"

echo "==> ours (x64 under Wine)"
tools/wine-run.sh x64 build/x64/benchmarks/bench_pela_jpeg_preview.exe "--jpeg=Z:${work//\//\\}\\big.jpg"

for args in "-scale 1/8" ""; do
  runs=5
  t0=$(date +%s.%N)
  for i in $(seq $runs); do
    djpeg $args -outfile "$work/out.ppm" "$work/big.jpg"
  done
  t1=$(date +%s.%N)
  printf "djpeg %-10s %8.2f ms per image\n" "${args:-(full)}" "$(echo "($t1 - $t0) * 1000 / $runs" | bc -l)"
done
