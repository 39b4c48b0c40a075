#!/usr/bin/env bash
# Runs the renderer's shader compiler (a Windows program) under Wine at build time.
#
#   compile-shaders.sh ARCH PREFIX_ROOT COMPILER.exe ARGS...
#
# Unix paths among ARGS are handed to the compiler as Wine's Z: drive paths.  The Wine
# prefix lives under PREFIX_ROOT; its server is stopped afterwards, so a build leaves no
# Wine processes behind.
set -euo pipefail
arch=$1 root=$2 exe=$3; shift 3
args=()
for a in "$@"; do
  case "$a" in
    /*) args+=("Z:$a") ;;
    *)  args+=("$a") ;;
  esac
done
export OV_WINE_PREFIX_ROOT=$root
rc=0
"$(dirname "$0")/wine-run.sh" "$arch" "$exe" "${args[@]}" || rc=$?
prefix=$root/$arch-$(basename "$exe" .exe)
WINEPREFIX=$prefix /usr/lib/wine/wineserver -k 2>/dev/null || true
exit $rc
