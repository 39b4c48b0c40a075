#!/usr/bin/env bash
# Runs a Windows program under Wine in a private prefix.
#
#   wine-run.sh ARCH PROGRAM.exe [ARGS...]
#
# ARCH is x64 or x86.  The prefix is $OV_WINE_PREFIX_ROOT/<arch>-<program name>
# (created on first use), unless WINEPREFIX is set.  A persistent wineserver keeps later
# starts fast; without a DISPLAY the program gets a virtual one.
set -euo pipefail
arch=$1; shift
exe=$(realpath "$1"); shift
name=$(basename "$exe" .exe)

if [ "$arch" = x86 ]; then
  WINE=/usr/lib/wine/wine; export WINEARCH=win32
else
  WINE=/usr/lib/wine/wine64; export WINEARCH=win64
fi
[ -x "$WINE" ] || { echo "wine-run: $WINE is missing (run tools/setup.sh)" >&2; exit 127; }
# 32-bit Wine needs the kernel to run i386 programs; some machines cannot.
"$WINE" --version >/dev/null 2>&1 || { echo "wine-run: $WINE cannot run on this machine" >&2; exit 127; }
export WINEPREFIX=${WINEPREFIX:-${OV_WINE_PREFIX_ROOT:-$(dirname "$exe")/wine}/$arch-$name}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$arch" "$exe" "$@"
fi

mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -f "$WINEPREFIX/.ov-ready" ]; then
    rm -rf "$WINEPREFIX"
    "$WINE" wineboot -i </dev/null >/dev/null 2>&1 9>&- || true
    /usr/lib/wine/wineserver -w 9>&-
    touch "$WINEPREFIX/.ov-ready"
  fi
  # Background Wine processes (services, explorer) must hold neither the caller's pipes
  # nor this lock.
  /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1 9>&- || true
  "$WINE" wineboot </dev/null >/dev/null 2>&1 9>&- || true
  # Wine links the user's Documents, Desktop, ... to the Linux home folder: programs under
  # test must never write outside their prefix, so those become plain folders.
  for link in "$WINEPREFIX"/drive_c/users/*/*; do
    if [ -L "$link" ]; then rm -f "$link" && mkdir -p "$link"; fi
  done
) 9>"$WINEPREFIX.lock"

# Unix paths in gtest's output flag become the Z: drive that Wine maps to the root.
args=()
for a in "$@"; do
  case "$a" in
    --gtest_output=xml:/*) args+=("--gtest_output=xml:Z:${a#--gtest_output=xml:}") ;;
    *) args+=("$a") ;;
  esac
done
exec "$WINE" "$exe" "${args[@]}"
