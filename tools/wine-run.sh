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

# OV_WINE_OWN_DISPLAY=1 (the test runs): a virtual display of this run's own, so programs
# that take the keyboard focus or count focus changes can run side by side.  The prefix's
# Wine processes end with the run, since they hold the display.
own_xvfb=
if [ -n "${OV_WINE_OWN_DISPLAY:-}" ]; then
  numfile=$(mktemp)
  # -displayfd: Xvfb takes the first free display number and writes it once it is ready.
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$numfile" >/dev/null 2>&1 &
  own_xvfb=$!
  trap 'kill $own_xvfb 2>/dev/null || true; rm -f "$numfile"' EXIT
  trap 'exit 143' TERM INT HUP
  for _ in $(seq 300); do
    grep -q '^[0-9]' "$numfile" 2>/dev/null && break
    kill -0 $own_xvfb 2>/dev/null || { echo "wine-run: Xvfb did not start" >&2; exit 1; }
    sleep 0.1
  done
  grep -q '^[0-9]' "$numfile" || { echo "wine-run: Xvfb did not come up within 30 s" >&2; exit 1; }
  export DISPLAY=":$(head -n 1 "$numfile")"
elif [ -z "${DISPLAY:-}" ]; then
  OV_WINE_DISPLAY_WITHOUT_WM=1 exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$arch" "$exe" "$@"
fi
# A display without a window manager: this run's own, or a virtual one the caller started
# and says so of (OV_WINE_DISPLAY_WITHOUT_WM=1, as tools/naro.sh does for run and bench).
no_wm=${own_xvfb:-${OV_WINE_DISPLAY_WITHOUT_WM:-}}

# The prefix's settings for running programs (PREFIX [own display]); each is made once and
# noted by a marker file, so a copy of a prepared template needs no Wine start for them.
prepare_prefix() {
  local prefix=$1 own=${2:-} reg=$1/drive_c/ov-settings.reg
  # No automatic debugger: a crashing program ends at once (its test fails) instead of
  # waiting in winedbg.  The debugger named does not exist, and Wine's own crash dialog is
  # off; the 32-bit view of a 64-bit prefix gets the same.
  if [ ! -f "$prefix/.ov-no-debugger" ]; then
    {
      printf 'REGEDIT4\n\n'
      for key in 'Microsoft' 'Wow6432Node\Microsoft'; do
        printf '[HKEY_LOCAL_MACHINE\\Software\\%s\\Windows NT\\CurrentVersion\\AeDebug]\n' "${key//\\/\\\\}"
        printf '"Debugger"="ov-no-debugger.exe %%ld %%ld"\n"Auto"="1"\n\n'
      done
      printf '[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]\n"ShowCrashDialog"=dword:00000000\n'
    } >"$reg"
    WINEPREFIX=$prefix "$WINE" regedit /S 'C:\ov-settings.reg' </dev/null >/dev/null 2>&1 7>&- 9>&- &&
      rm -f "$reg" && touch "$prefix/.ov-no-debugger"
  fi
  # A display of the run's own (or a virtual one started without) has no window manager.  Wine waits up to two seconds for one
  # to take each window it hides or destroys (every program's exit, every hidden window),
  # and such a wait always runs out: Wine then places the windows itself, unmanaged.  A
  # prefix run on a desktop again gets managed windows back.
  local managed=
  if [ -n "$own" ] && [ ! -f "$prefix/.ov-unmanaged" ]; then
    managed='"Managed"="N"'
  elif [ -z "$own" ] && [ -f "$prefix/.ov-unmanaged" ]; then
    managed='"Managed"=-'
  fi
  if [ -n "$managed" ]; then
    printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\n%s\n' "$managed" >"$reg"
    if WINEPREFIX=$prefix "$WINE" regedit /S 'C:\ov-settings.reg' </dev/null >/dev/null 2>&1 7>&- 9>&-; then
      rm -f "$reg"
      if [ -n "$own" ]; then touch "$prefix/.ov-unmanaged"; else rm -f "$prefix/.ov-unmanaged"; fi
      # The prefix's desktop and tray (explorer), started before the change, keep the old
      # setting while they run: they start again with the new one.
      WINEPREFIX=$prefix /usr/lib/wine/wineserver -k </dev/null >/dev/null 2>&1 7>&- 9>&- || true
    fi
  fi
  # The fonts a Windows system has in C:\windows\Fonts (Tahoma at least): Wine draws with
  # its own copies but leaves the folder empty, where the programs look for their text font.
  local fonts=$prefix/drive_c/windows/Fonts
  if [ -d /usr/share/wine/fonts ] && [ ! -f "$fonts/tahoma.ttf" ]; then
    mkdir -p "$fonts" && cp -n /usr/share/wine/fonts/*.ttf "$fonts/" 2>/dev/null || true
  fi
}

mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  # A prefix's Wine processes live on the display they started on: a run on a display of
  # its own starts them anew.
  [ -z "$own_xvfb" ] || /usr/lib/wine/wineserver -k </dev/null >/dev/null 2>&1 9>&- || true
  if [ ! -f "$WINEPREFIX/.ov-ready" ]; then
    rm -rf "$WINEPREFIX"
    if [ -n "${OV_WINE_PREFIX_TEMPLATE:-}" ]; then
      # A new prefix is a copy of one made once per architecture (about a second instead
      # of the twenty a first start of Wine takes), made by the first program that needs it.
      template=$OV_WINE_PREFIX_TEMPLATE/$arch
      mkdir -p "$OV_WINE_PREFIX_TEMPLATE"
      (
        flock 7
        if [ ! -f "$template/.ov-ready" ]; then
          rm -rf "$template"
          WINEPREFIX=$template "$WINE" wineboot -i </dev/null >/dev/null 2>&1 7>&- 9>&- || true
          # Its copies start with these settings made (one Wine start less per copy).
          prepare_prefix "$template" "$own_xvfb"
          WINEPREFIX=$template /usr/lib/wine/wineserver -w 7>&- 9>&-
          touch "$template/.ov-ready"
        fi
        # The system folders and the side-by-side assemblies (about 1.3 GB of Wine's own
        # DLLs, which nothing writes in place) are hard links to the template's files; the
        # rest (registry, users, fonts, about 30 MB) is a private copy.  A test run with many
        # programs at once then needs a few tens of MB per prefix instead of well over a
        # gigabyte, and each copy a third of a second less.
        mkdir -p "$WINEPREFIX"
        (cd "$template" && tar cf - --exclude=./drive_c/windows/system32 \
            --exclude=./drive_c/windows/syswow64 --exclude=./drive_c/windows/winsxs .) |
          (cd "$WINEPREFIX" && tar xf -)
        for sys in system32 syswow64 winsxs; do
          [ ! -d "$template/drive_c/windows/$sys" ] ||
            cp -al "$template/drive_c/windows/$sys" "$WINEPREFIX/drive_c/windows/$sys"
        done
      ) 7>"$template.lock"
    else
      "$WINE" wineboot -i </dev/null >/dev/null 2>&1 9>&- || true
      /usr/lib/wine/wineserver -w 9>&-
      touch "$WINEPREFIX/.ov-ready"
    fi
  fi
  prepare_prefix "$WINEPREFIX" "$no_wm"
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

# A test program's folder names the build's paths in ov-test-env (NAME=value lines, written
# by the configure step); they are exported unless the caller set them.
if [ -f "$(dirname "$exe")/ov-test-env" ]; then
  while IFS='=' read -r key value; do
    case "$key" in OV_TEST_[A-Z_]*) [ -n "${!key:-}" ] || export "$key=$value" ;; esac
  done <"$(dirname "$exe")/ov-test-env"
fi

# Unix paths in gtest's output flag become the Z: drive that Wine maps to the root.
args=()
for a in "$@"; do
  case "$a" in
    --gtest_output=xml:/*) args+=("--gtest_output=xml:Z:${a#--gtest_output=xml:}") ;;
    *) args+=("$a") ;;
  esac
done
if [ -z "$own_xvfb" ]; then
  exec "$WINE" "$exe" "${args[@]}"
fi
rc=0
"$WINE" "$exe" "${args[@]}" || rc=$?
/usr/lib/wine/wineserver -k </dev/null >/dev/null 2>&1 || true
# OV_WINE_PREFIX_SCRATCH=1 (the runner's test stage): the prefix goes once
# the program has ended, so a run needs room for as many prefixes as programs run at once,
# not for one per program.  A program run again gets a new one.
if [ -n "${OV_WINE_PREFIX_SCRATCH:-}" ]; then
  (
    flock 9
    /usr/lib/wine/wineserver -w </dev/null >/dev/null 2>&1 9>&- || true
    rm -rf "$WINEPREFIX"
  ) 9>"$WINEPREFIX.lock"
fi
exit $rc
