#!/usr/bin/env bash
# One-time (and idempotent) machine and dependency set-up.
#
# Installs the Debian packages the build needs, fetches third-party sources through
# apt-get source (so Debian's patches are applied) and cross-builds them for x86_64
# and i686 MinGW into a cache outside the clone.  Every package lands in its own
# prefix keyed by version and by the hash of its build recipe, so a second run, or a
# fresh clone on the same machine, rebuilds nothing.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
CACHE=${NARO_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/naro-deps}
SRC=$CACHE/src
JOBS=${JOBS:-$(nproc)}
mkdir -p "$CACHE" "$SRC"
# One set-up at a time per cache (several clones may share it).
exec 8>"$CACHE/.lock"
flock 8

log() { printf '[setup] %s\n' "$*" >&2; }
SUDO=; [ "$(id -u)" = 0 ] || SUDO=sudo
# Stage lines: the downloads (network-bound) apart from the builds (CPU-bound).
# shellcheck source=tools/stage.sh
source "$ROOT/tools/stage.sh"
stage_begin "set-up: packages and sources (network)"

# --- Debian packages ---------------------------------------------------------------
# 32-bit Direct3D 11 under Wine draws through 32-bit OpenGL (Mesa) and reads monitors and
# input through the same X extensions as the 64-bit side: wine32 only recommends them.
PKGS=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix gcc-mingw-w64-x86-64-posix
      gcc-mingw-w64-i686-posix wine wine64 wine32:i386 xvfb xauth x11-utils ccache
      imagemagick python3-pil libjpeg-turbo-progs libjxl-tools libavif-bin
      nlohmann-json3-dev libstb-dev libz-mingw-w64-dev dpkg-dev ninja-build
      cmake python3 fonts-dejavu-core fonts-wine libsimpleini-dev catch2 nasm
      libgl1:i386 libgl1-mesa-dri:i386 libglx-mesa0:i386 libxrandr2:i386 libxi6:i386
      libxcursor1:i386 libxinerama1:i386 libxrender1:i386 libxcomposite1:i386)
command -v npm >/dev/null || PKGS+=(npm)

# The apt sources below are read with python3: a minimal system may lack it.
if ! command -v python3 >/dev/null; then
  log "installing python3"
  $SUDO apt-get update -q >/dev/null
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends python3 >/dev/null
fi

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# deb-src entries derived from the machine's own apt sources, deb822 (*.sources) or
# one-line (sources.list, *.list) alike (no host names of our own); unstable is added
# for sources only, for the packages bookworm lacks.
SRCLIST=/etc/apt/sources.list.d/naro-src.sources
want_src=$(python3 - <<'PY'
import glob, os
APT = os.environ.get('NARO_APT_ETC', '/etc/apt')
entries = []  # (uri, suites, components, signed_by), in the order found

def add(uri, suites, comps, signed):
    # Debian's own archives only: a "debian" or "debian-security" tree with "main"
    # (third-party repositories under a .../debian path have no "main" component).
    segments = uri.split('://', 1)[-1].split('/')
    if uri.startswith('cdrom:') or not {'debian', 'debian-security'} & set(segments) or 'main' not in (comps or ['main']):
        return
    suites = list(suites)
    if 'bookworm' in suites and 'unstable' not in suites:
        suites.append('unstable')
    e = (uri, tuple(suites), tuple(comps or ['main']), signed)
    if e not in entries:
        entries.append(e)

for f in sorted(glob.glob(APT + '/sources.list.d/*.sources')):
    if f.endswith('naro-src.sources'):
        continue
    for st in open(f).read().strip().split('\n\n'):
        d = {}
        for l in st.splitlines():
            if l.strip() and not l.startswith(('#', ' ', '\t')) and ':' in l:
                k, _, v = l.partition(':'); d[k.strip()] = v.strip()
        if 'deb' not in d.get('Types', '').split() or d.get('Enabled', 'yes') == 'no':
            continue
        for uri in d.get('URIs', '').split():
            add(uri, d.get('Suites', '').split(), d.get('Components', '').split(), d.get('Signed-By'))

for f in [APT + '/sources.list'] + sorted(glob.glob(APT + '/sources.list.d/*.list')):
    if not os.path.isfile(f):
        continue
    for l in open(f):
        w = l.split('#', 1)[0].split()
        if len(w) < 3 or w[0] != 'deb':
            continue
        signed, rest = None, w[1:]
        if rest[0].startswith('['):  # [ option=value ... ]
            opts = []
            while rest:
                opts.append(rest.pop(0))
                if opts[-1].endswith(']'):
                    break
            for o in ' '.join(opts).strip('[] ').split():
                if o.startswith('signed-by='):
                    signed = o.split('=', 1)[1]
        if len(rest) >= 2:
            add(rest[0], [rest[1]], rest[2:], signed)

out = []
for uri, suites, comps, signed in entries:
    o = ['Types: deb-src', 'URIs: ' + uri, 'Suites: ' + ' '.join(suites), 'Components: ' + ' '.join(comps)]
    if signed:
        o.append('Signed-By: ' + signed)
    out.append('\n'.join(o))
print('\n\n'.join(out))
PY
)
need_update=0
if [ "$(cat "$SRCLIST" 2>/dev/null)" != "$want_src" ]; then
  printf '%s\n' "$want_src" | $SUDO tee "$SRCLIST" >/dev/null
  need_update=1
fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386; need_update=1
fi
if [ ${#missing[@]} -gt 0 ] || [ $need_update = 1 ]; then
  log "apt-get update"
  $SUDO apt-get update -q >/dev/null
fi
if [ ${#missing[@]} -gt 0 ]; then
  log "installing: ${missing[*]}"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- Sources -----------------------------------------------------------------------
# name=suite pairs: the newest version a suite offers (with its security and point
# updates) is fetched, and that version becomes part of the cache key.
SOURCES=(
  "imgui=unstable"
  "googletest=bookworm"
  "benchmark=bookworm"
  "pugixml=bookworm"
  "libwebp=bookworm"
  "lcms2=bookworm"
  "pcre2=bookworm"
  "sqlite3=bookworm"
  "libavif=unstable"
  "aom=bookworm"
  "jpeg-xl=bookworm"
  "highway=bookworm"
  "brotli=bookworm"
)

source_versions() { # name suite -> the suite's source versions (with its security and
  # point updates), newest first
  local name=$1 suite=$2 v s
  while IFS='|' read -r _ v s; do
    v=${v// /}
    # "... bookworm/main Sources", "... bookworm-security/main Sources", ...
    case "$s" in *" Sources") ;; *) continue ;; esac
    s=${s% Sources}; s=${s##* }; s=${s%%/*}
    case "$s" in "$suite"|"$suite"-security|"$suite"-updates) echo "$v" ;; esac
  done < <(apt-cache madison "$name" 2>/dev/null) | sort -u | {
    # sorted in Debian's version order, newest first
    mapfile -t vs
    for ((i = 1; i < ${#vs[@]}; i++)); do
      for ((j = i; j > 0; j--)); do
        dpkg --compare-versions "${vs[j]}" gt "${vs[j-1]}" || break
        t=${vs[j]}; vs[j]=${vs[j-1]}; vs[j-1]=$t
      done
    done
    [ ${#vs[@]} = 0 ] || printf '%s\n' "${vs[@]}"
  }
}

fetch_one() { # name version -> 0 when $SRC/name_version holds the source
  local name=$1 ver=$2 dir=$SRC/$1_$2
  [ -f "$dir/.fetched" ] && return 0
  log "fetching source $name $ver"
  rm -rf "$dir" "$dir.part"; mkdir -p "$dir.part"
  if ! (cd "$dir.part" && apt-get source -q --only-source "$name=$ver" >"$dir.part.log" 2>&1); then
    cat "$dir.part.log" >&2; rm -rf "$dir.part" "$dir.part.log"
    log "apt-get source $name=$ver failed (output above)"
    return 1
  fi
  rm -f "$dir.part.log"
  local tree; tree=$(find "$dir.part" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  mv "$tree" "$dir"; rm -rf "$dir.part"
  touch "$dir/.fetched"
}

fetch_source() { # name suite -> prints the extracted folder of the newest version obtained
  local name=$1 suite=$2 known=$SRC/$1_$2.version ver vers
  for attempt in 1 2; do
    vers=$(source_versions "$name" "$suite")
    # The newest version first; an older one of the suite when the archive lacks it (a
    # mirror that has not caught up with a security update).
    for ver in $vers; do
      # A version the archive lacked is not asked for again within a day (each refusal
      # costs the run its round trips); the one fetched before serves meanwhile.  After
      # the package lists are updated every version is tried again.
      local missing=$SRC/${name}_$ver.missing
      if [ $attempt = 1 ] && [ -f "$missing" ] && [ -n "$(find "$missing" -mmin -1440 2>/dev/null)" ]; then
        log "$name $ver was not in the archive within the last day: not asked for again"
        continue
      fi
      if fetch_one "$name" "$ver"; then
        rm -f "$missing"; echo "$ver" >"$known"; echo "$SRC/${name}_$ver"; return 0
      fi
      touch "$missing"
    done
    # No package lists (offline): the version obtained last time.
    ver=$(cat "$known" 2>/dev/null || true)
    if [ -n "$ver" ] && [ -f "$SRC/${name}_$ver/.fetched" ]; then
      log "using the source of $name $ver fetched before"
      echo "$SRC/${name}_$ver"; return 0
    fi
    [ $attempt = 1 ] || break
    log "no source of $name in $suite could be fetched; updating the package lists"
    $SUDO apt-get update -q >/dev/null
  done
  echo "apt-get source of $name ($suite) failed" >&2
  exit 1
}

declare -A DIR
for s in "${SOURCES[@]}"; do
  # Google Benchmark's source only for the benchmark programs.
  if [ "${s%%=*}" = benchmark ] && [ -z "${NARO_SETUP_BENCHMARK:-}" ]; then continue; fi
  DIR[${s%%=*}]=$(fetch_source "${s%%=*}" "${s#*=}")
done

# --- npm: Font Awesome 6 Free ------------------------------------------------------
FA_VER=6.7.2
FA=$CACHE/fontawesome-$FA_VER
if [ ! -f "$FA/.fetched" ]; then
  log "fetching @fortawesome/fontawesome-free@$FA_VER"
  rm -rf "$FA"; mkdir -p "$FA"
  (cd "$FA" && npm pack -q "@fortawesome/fontawesome-free@$FA_VER" >/dev/null 2>&1 && tar xzf ./*.tgz && rm -f ./*.tgz)
  for f in webfonts/fa-solid-900.ttf webfonts/fa-brands-400.ttf LICENSE.txt; do
    [ -f "$FA/package/$f" ] || { echo "Font Awesome fetch failed: $f missing" >&2; exit 1; }
  done
  touch "$FA/.fetched"
fi
ln -sfn "$FA/package" "$CACHE/fontawesome"
stage_end "set-up: packages and sources (network)"

# --- Cross builds ------------------------------------------------------------------
stage_begin "set-up: dependency builds"
TOOLCHAIN_x64=$ROOT/cmake/toolchain-x86_64-mingw.cmake
TOOLCHAIN_x86=$ROOT/cmake/toolchain-i686-mingw.cmake
# A dependency's stamp hashes the toolchain files, its own recipe folder (if any), our
# patches for it and the arguments it is built with, so changing one recipe or adding a
# dependency rebuilds only that one.
TOOLCHAIN_HASH=$(cat "$ROOT"/cmake/toolchain-*.cmake | sha1sum | cut -c1-10)
# Third-party code is optimised as our own (-O2), without debug information or assertions;
# part of every dependency's recipe.
DEP_OPT="-O2 -DNDEBUG"

dep_begin() { _stage_cpu; dep_cpu0=$_stage_cpu_now; dep_t0=$(date +%s%N); }
dep_end() { # name arch: logs the dependency's wall and CPU time, and notes it in the stage lines
  local u0 s0 u1 s1 line; _stage_cpu
  read -r u0 s0 <<<"$dep_cpu0"; read -r u1 s1 <<<"$_stage_cpu_now"
  line="set-up: $1 $2 took $(_stage_s $(( ($(date +%s%N) - dep_t0) / 10000000 )))s (CPU $(_stage_s $(( u1 - u0 + s1 - s0 )))s)"
  log "$line"
  if [ -n "${NARO_STAGE_LOG:-}" ]; then printf '  %s\n' "$line" >>"$NARO_STAGE_LOG"; fi
}

cmake_dep() { # arch name srcdir [cmake args...]; PREFIX_SUFFIX selects a sub-prefix
  local arch=$1 name=$2 src=$3; shift 3
  local prefix=$CACHE/$arch${PREFIX_SUFFIX:+/$PREFIX_SUFFIX}
  # The clone's own path and the cache's are left out, so every clone and worktree shares
  # one build, and a cache moved or restored at another path keeps its stamps.
  set -- -DCMAKE_C_FLAGS_RELEASE="$DEP_OPT" -DCMAKE_CXX_FLAGS_RELEASE="$DEP_OPT" "$@"
  local args="$*"; args=${args//$ROOT/}; args=${args//$CACHE/}
  local recipe; recipe=$( (cat "$ROOT/cmake/deps/$name"/* "$ROOT/patches/$name"/* 2>/dev/null || true; echo "$args") | sha1sum | cut -c1-10)
  local stamp=$prefix/.stamp-$name-$(basename "$src")-$TOOLCHAIN_HASH-$recipe
  [ -f "$stamp" ] && return 0
  log "building $name for $arch"; dep_begin
  local tc; [ "$arch" = x64 ] && tc=$TOOLCHAIN_x64 || tc=$TOOLCHAIN_x86
  local b=$CACHE/build/$arch/$name; rm -rf "$b"; mkdir -p "$CACHE/build/$arch" "$prefix"
  cmake -S "$src" -B "$b" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$tc" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >"$b.log" 2>&1 ||
    { tail -30 "$b.log"; exit 1; }
  cmake --build "$b" -j "$JOBS" >>"$b.log" 2>&1 && cmake --install "$b" >>"$b.log" 2>&1 ||
    { tail -30 "$b.log"; exit 1; }
  rm -f "$prefix"/.stamp-"$name"-*; touch "$stamp"; rm -rf "$b"
  dep_end "$name" "$arch"
}


# SQLite's amalgamation (sqlite3.c), made natively from the source tree (needs tclsh); the
# tests build it into the stand-in of the system's winsqlite3.dll.
SQLITE_AMALG=$CACHE/build/sqlite-amalgamation-$(basename "${DIR[sqlite3]}")
if [ ! -f "$SQLITE_AMALG/.made" ]; then
  command -v tclsh >/dev/null || { log "installing tcl"; $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends tcl >/dev/null; }
  log "making the SQLite amalgamation"
  rm -rf "$SQLITE_AMALG"; mkdir -p "$SQLITE_AMALG/build"
  (cd "$SQLITE_AMALG/build" && "${DIR[sqlite3]}/configure" --disable-tcl >"$SQLITE_AMALG/build.log" 2>&1 &&
     make -j "$JOBS" sqlite3.c >>"$SQLITE_AMALG/build.log" 2>&1) || { tail -30 "$SQLITE_AMALG/build.log"; exit 1; }
  cp "$SQLITE_AMALG/build/sqlite3.c" "$SQLITE_AMALG/build/sqlite3.h" "$SQLITE_AMALG/"
  rm -rf "$SQLITE_AMALG/build"; touch "$SQLITE_AMALG/.made"
fi

# Everything one architecture needs, in order.  The two architectures build at the same
# time: a dependency's configure step and its last large files use one core, and the
# other architecture's build fills the rest.
deps_for_arch() { # arch
  local arch=$1 prefix=$CACHE/$1 imcfg imhash codecs
  mkdir -p "$prefix/include"
  # Header-only packages from Debian, copied so the cross compiler never sees /usr/include.
  [ -d "$prefix/include/nlohmann" ] || cp -r /usr/include/nlohmann "$prefix/include/"
  [ -d "$prefix/include/stb" ] || cp -r /usr/include/stb "$prefix/include/"
  # SimpleIni: only the benchmark includes it, as the other INI library it measures against.
  [ -f "$prefix/include/SimpleIni.h" ] || cp /usr/include/SimpleIni.h "$prefix/include/"
  cmake_dep $arch googletest "${DIR[googletest]}" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF
  # Google Benchmark only for the benchmark programs (NARO_SETUP_BENCHMARK=1), on both
  # architectures: the 32-bit figures come from the same programs.
  if [ -n "${NARO_SETUP_BENCHMARK:-}" ]; then
    cmake_dep $arch benchmark "${DIR[benchmark]}" -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
      -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_INSTALL=ON -DGIT_VERSION=1.7.1 -DCMAKE_CXX_FLAGS="-DBENCHMARK_STATIC_DEFINE"
  fi
  cmake_dep $arch pugixml "${DIR[pugixml]}" -DPUGIXML_BUILD_TESTS=OFF
  cmake_dep $arch libwebp "${DIR[libwebp]}" -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF \
    -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF \
    -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF -DWEBP_USE_THREAD=OFF
  # PCRE2: the 8-bit library only, interpreted (no JIT), without its tools.
  cmake_dep $arch pcre2 "${DIR[pcre2]}" -DBUILD_STATIC_LIBS=ON -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF \
    -DPCRE2_BUILD_PCRE2_32=OFF -DPCRE2_SUPPORT_JIT=OFF -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF \
    -DPCRE2_SUPPORT_LIBBZ2=OFF -DPCRE2_SUPPORT_LIBZ=OFF -DPCRE2_SUPPORT_LIBEDIT=OFF -DPCRE2_SUPPORT_LIBREADLINE=OFF
  # lcms2 and Dear ImGui have no CMake build of their own: small recipes of ours.
  cmake_dep $arch lcms2 "$ROOT/cmake/deps/lcms2" -DLCMS2_SOURCE_DIR="${DIR[lcms2]}"
  cmake_dep $arch sqlite "$ROOT/cmake/deps/sqlite" -DSQLITE_AMALGAMATION_DIR="$SQLITE_AMALG"
  # The UI library is built per configuration header and set of our patches (its ABI
  # and its behaviour follow them), each in a prefix of its own, so trees with different
  # headers or patches never rebuild each other's.  cmake/dependencies.cmake names the
  # same prefix from the same bytes: the header, then the patches in name order.
  imcfg=$ROOT/src/utility/naro_imgui/naro_imconfig.h
  imhash=$( (cat "$imcfg" 2>/dev/null || true; find "$ROOT/patches/imgui" -maxdepth 1 -name '*.patch' 2>/dev/null |
             LC_ALL=C sort | while read -r f; do cat "$f"; done) | sha1sum | cut -c1-12)
  PREFIX_SUFFIX=imgui-$imhash cmake_dep $arch imgui "$ROOT/cmake/deps/imgui" -DIMGUI_SOURCE_DIR="${DIR[imgui]}" \
    -DIMGUI_PATCH_DIR="$ROOT/patches/imgui" -DIMGUI_CONFIG="$imcfg"
  # The JPEG XL chain needs lcms2 alone of the above: it builds beside the AVIF chain,
  # each in a subshell of its own so each dependency's CPU time is its own.
  local jxl avif
  (jxl_codecs_for_arch $arch) & jxl=$!
  (avif_codecs_for_arch $arch) & avif=$!
  wait $avif || exit 1
  wait $jxl || exit 1
}

# --- Codec libraries PELA loads at run time -----------------------------------------
# libavif (with aom, which encodes and decodes, linked into the one DLL) and libjxl with
# highway and brotli, for both architectures.  Only the 64-bit viewer writes JPEG XL: the
# 32-bit one gets libjxl's decoder alone (as jxl.dll) and Brotli without its encoder.
# They land in <arch>/codecs: bin/ holds the DLLs the viewer's build copies beside PELA.exe
# and records the SHA-256 values of, include/ their headers.  The DLLs carry the
# compiler's run-time libraries statically, so nothing else travels along.
CODEC_LDFLAGS="-static -s -Wl,--no-insert-timestamp"
CODEC_RULES=-DCMAKE_USER_MAKE_RULES_OVERRIDE=$ROOT/cmake/deps/codecs/rules.cmake

avif_codecs_for_arch() { # arch
  local arch=$1 codecs=$CACHE/$1/codecs
  export PKG_CONFIG_LIBDIR=$codecs/lib/pkgconfig PKG_CONFIG_PATH=
  # aom encodes and decodes (the viewer needs both, and no other AV1 library), without
  # tests, examples, tools or docs.  AV1 decoding is exact, so which library decodes
  # changes no pixel; a second decoder library cost more to build than all the rest of
  # the AVIF chain.
  PREFIX_SUFFIX=codecs cmake_dep $arch aom "${DIR[aom]}" -DENABLE_TESTS=0 -DENABLE_EXAMPLES=0 -DENABLE_DOCS=0 \
    -DENABLE_TOOLS=0 -DCONFIG_AV1_DECODER=1 -DENABLE_NASM=1 -DCONFIG_TUNE_VMAF=0 -DCONFIG_TUNE_BUTTERAUGLI=0 \
    -DCONFIG_PIC=1
  PREFIX_SUFFIX=codecs cmake_dep $arch libavif "${DIR[libavif]}" -DBUILD_SHARED_LIBS=ON -DAVIF_CODEC_DAV1D=OFF \
    -DAVIF_CODEC_AOM=SYSTEM -DAVIF_CODEC_AOM_DECODE=ON -DAVIF_CODEC_AOM_ENCODE=ON -DAVIF_BUILD_APPS=OFF \
    -DAVIF_BUILD_TESTS=OFF -DAVIF_LIBYUV=OFF -DAVIF_LIBSHARPYUV=OFF -DAVIF_LIBXML2=OFF -DAVIF_ENABLE_WERROR=OFF \
    -DAOM_INCLUDE_DIR="$codecs/include" -DAOM_LIBRARY="$codecs/lib/libaom.a" \
    -DCMAKE_SHARED_LINKER_FLAGS="$CODEC_LDFLAGS" "$CODEC_RULES"
  # The viewer looks for libavif_<arch>.dll.
  if [ -f "$codecs/bin/avif.dll" ]; then mv -f "$codecs/bin/avif.dll" "$codecs/bin/libavif_$arch.dll"; fi
}

jxl_codecs_for_arch() { # arch
  local arch=$1 codecs=$CACHE/$1/codecs
  export PKG_CONFIG_LIBDIR=$codecs/lib/pkgconfig PKG_CONFIG_PATH=
  mkdir -p "$codecs"
  PREFIX_SUFFIX=codecs cmake_dep $arch highway "${DIR[highway]}" -DHWY_ENABLE_TESTS=OFF -DHWY_ENABLE_EXAMPLES=OFF \
    -DHWY_ENABLE_CONTRIB=OFF -DBUILD_TESTING=OFF
  # Brotli: its libraries alone (a small recipe of ours around its build); the encoder only
  # where libjxl's encoder is built.
  local brotli_libs=()
  [ "$arch" = x64 ] || brotli_libs=(-DBROTLI_BUILD_LIBRARIES="brotlicommon;brotlidec")
  PREFIX_SUFFIX=codecs cmake_dep $arch brotli "$ROOT/cmake/deps/brotli" -DBROTLI_SOURCE_DIR="${DIR[brotli]}" \
    -DBUILD_SHARED_LIBS=ON -DCMAKE_SHARED_LINKER_FLAGS="$CODEC_LDFLAGS" "$CODEC_RULES" "${brotli_libs[@]}"
  # libjxl's SIMD code is compiled once per instruction set it may dispatch to, and that
  # code is most of its build.  Left out: AVX-512 (highway's HWY_AVX3, 1 << 8; such
  # processors run the AVX2 code) and SSSE3 (HWY_SSSE3, 1 << 12; the few processors with
  # SSSE3 but no SSE4.1 run the portable code).  What remains: AVX2, SSE4 and portable;
  # 32-bit code has no AVX2 (highway leaves it out there), so SSE4 and portable.
  local HWY_SKIPPED=$(( (1 << 8) | (1 << 12) ))
  # libjxl includes lcms2.h through no target of its own: it gets a folder of just that.
  mkdir -p "$codecs/lcms2" && cp -f "$CACHE/$arch/include"/lcms2*.h "$codecs/lcms2/"
  local jxl_args=(-DBUILD_SHARED_LIBS=ON -DBUILD_TESTING=OFF \
    -DCMAKE_SHARED_LINKER_FLAGS="$CODEC_LDFLAGS" "$CODEC_RULES" \
    -DJPEGXL_ENABLE_TOOLS=OFF -DJPEGXL_ENABLE_DOXYGEN=OFF -DJPEGXL_ENABLE_MANPAGES=OFF -DJPEGXL_ENABLE_BENCHMARK=OFF \
    -DJPEGXL_ENABLE_EXAMPLES=OFF -DJPEGXL_ENABLE_JNI=OFF -DJPEGXL_ENABLE_SJPEG=OFF -DJPEGXL_ENABLE_OPENEXR=OFF \
    -DJPEGXL_ENABLE_SKCMS=OFF -DJPEGXL_ENABLE_PLUGINS=OFF -DJPEGXL_ENABLE_TCMALLOC=OFF -DJPEGXL_ENABLE_TRANSCODE_JPEG=OFF \
    -DJPEGXL_FORCE_SYSTEM_BROTLI=ON -DJPEGXL_FORCE_SYSTEM_HWY=ON -DJPEGXL_FORCE_SYSTEM_LCMS2=ON \
    -DLCMS2_INCLUDE_DIR="$codecs/lcms2" -DLCMS2_LIBRARY="$CACHE/$arch/lib/liblcms2.a" \
    -DCMAKE_CXX_FLAGS="-isystem $codecs/lcms2 -DHWY_DISABLED_TARGETS=$HWY_SKIPPED" \
    -DHWY_INCLUDE_DIR="$codecs/include" -DHWY_LIBRARY="$codecs/lib/libhwy.a" \
    -DBROTLI_INCLUDE_DIR="$codecs/include" -DBROTLICOMMON_LIBRARY="$codecs/lib/libbrotlicommon.dll.a")
  if [ "$arch" = x64 ]; then
    PREFIX_SUFFIX=codecs cmake_dep $arch jpeg-xl "${DIR[jpeg-xl]}" "${jxl_args[@]}" \
      -DBROTLIENC_LIBRARY="$codecs/lib/libbrotlienc.dll.a" -DBROTLIDEC_LIBRARY="$codecs/lib/libbrotlidec.dll.a"
  else
    # The decoder and the thread runners alone (a small recipe of ours around libjxl's build).
    # Both recipes write jxl.dll into this prefix, and a cache may be shared with clones of
    # an older tree that build the full library: the full build's stamp makes this one
    # build again, and this build removes that stamp, so the full build runs again there.
    if compgen -G "$codecs/.stamp-jpeg-xl-*" >/dev/null; then rm -f "$codecs"/.stamp-jxl-decoder-*; fi
    PREFIX_SUFFIX=codecs cmake_dep $arch jxl-decoder "$ROOT/cmake/deps/jxl-decoder" -DJXL_SOURCE_DIR="${DIR[jpeg-xl]}" \
      "${jxl_args[@]}" -DBROTLIDEC_LIBRARY="$codecs/lib/libbrotlidec.dll.a"
    rm -f "$codecs"/.stamp-jpeg-xl-*
  fi
}

pids=()
for arch in x64 x86; do
  deps_for_arch $arch & pids+=($!)
done
failed=0
for p in "${pids[@]}"; do wait "$p" || failed=1; done
[ $failed = 0 ] || { log "a dependency build failed (its log's end is above)"; exit 1; }

stage_end "set-up: dependency builds" "$JOBS"
log "dependencies ready in $CACHE"
