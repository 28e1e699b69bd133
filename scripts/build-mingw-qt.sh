#!/usr/bin/env bash
# Builds Qt 6.4.2 (qtbase: Core, Gui, Widgets, Network, Test), cfitsio and ERFA for 64-bit Windows
# with Debian's mingw-w64 cross compiler, from Debian's own source packages, into a cache folder
# outside the source tree. Prints the folder on its last line of output.
#
# Usage: scripts/build-mingw-qt.sh [--check]
#   --check  only tells whether the Windows Qt is in the cache (exit 0) or would be built (exit 1)
# Environment:
#   STARLOOM_MINGW_CACHE  cache root (default /var/cache/starloom); the build goes into
#                         <root>/mingw-qt-6.4.2 and is reused while its recipe stays the same
#   STARLOOM_JOBS         parallel compile jobs (default: number of cores)
#
# The recipe is the configure options below, the toolchain and the versions of the cross compiler,
# the mingw zlib and the host Qt (whose moc/rcc/uic the Windows Qt uses): a change of any of them
# rebuilds the cache. A miss takes 20 to 30 minutes on two cores; a hit well under a second.
# An interrupted build resumes where it stopped.
set -euo pipefail

qt_version=6.4.2
root="${STARLOOM_MINGW_CACHE:-/var/cache/starloom}"
prefix="$root/mingw-qt-$qt_version"
jobs="${STARLOOM_JOBS:-$(nproc)}"

pkg_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo none; }

# --- the recipe: everything that decides what the cache holds
toolchain_text='set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)'
# qtbase: shared; Core, Gui, Widgets, Network (no TLS: with ssl off the schannel backend plugin
# still builds and fails unless it is switched off too), Test; bundled third-party libraries.
# direct2d1_1 only: switching direct2d off leaves qwindows.dll without its DirectWrite font
# database. Debian's +dfsg tarball lacks wintab, hence no tablet events.
qt_options=(
  -DCMAKE_BUILD_TYPE=Release
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF -DBUILD_SHARED_LIBS=ON
  -DFEATURE_gui=ON -DFEATURE_widgets=ON -DFEATURE_testlib=ON -DFEATURE_network=ON
  -DFEATURE_ssl=OFF -DINPUT_openssl=no -DFEATURE_openssl=OFF -DFEATURE_schannel=OFF
  -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_xml=OFF
  -DFEATURE_concurrent=OFF -DFEATURE_printsupport=OFF
  -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_vulkan=OFF
  -DFEATURE_icu=OFF -DFEATURE_zstd=OFF -DFEATURE_direct2d1_1=OFF -DFEATURE_pkg_config=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
  -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_pcre2=OFF
  -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF
  -DFEATURE_jpeg=OFF -DFEATURE_tabletevent=OFF
)
# cfitsio: shared (its .pc file leaves out the -lz a static library would need).
cfitsio_options=(
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
  -DUSE_CURL=OFF -DUSE_PTHREADS=OFF -DTESTS=OFF -DUTILS=OFF
)
recipe() {
  echo "qtbase $qt_version from Debian's qt6-base source with its cve patches; cfitsio from Debian's source"
  echo "$toolchain_text"
  echo "qt: ${qt_options[*]}"
  echo "cfitsio: ${cfitsio_options[*]}"
  for p in g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev qt6-base-dev \
           qt6-base-dev-tools; do
    echo "$p $(pkg_version "$p")"
  done
}
key="$(recipe | sha256sum | cut -c1-16)"

# ERFA (plain C, a static library) has a recipe of its own: adding or changing it does not
# rebuild Qt. A few seconds.
erfa_version=2.0.0
erfa_sofa=20210512
erfa_recipe() {
  echo "erfa $erfa_version (SOFA $erfa_sofa) from Debian's source, static, -O2"
  echo "$toolchain_text"
  echo "g++-mingw-w64-x86-64-posix $(pkg_version g++-mingw-w64-x86-64-posix)"
}
erfa_key="$(erfa_recipe | sha256sum | cut -c1-16)"

qt_ready() { [[ -f "$prefix/recipe" && "$(cat "$prefix/recipe")" == "$key" ]]; }
erfa_ready() { [[ -f "$prefix/erfa/recipe" && "$(cat "$prefix/erfa/recipe")" == "$erfa_key" ]]; }
ready() { qt_ready && erfa_ready; }

if [[ "${1:-}" == "--check" ]]; then
  # The long part: with Qt built, the rest (ERFA, seconds) is built on the next call.
  qt_ready && { echo "$prefix"; exit 0; }
  echo "no Windows Qt for this recipe in $prefix" >&2; exit 1
fi

mkdir -p "$root"
# One build at a time per cache root; a second caller waits and then finds the cache ready.
exec 9>"$root/.lock"
flock 9
if ready; then echo "$prefix"; exit 0; fi

started=$(date +%s)
work="$root/work-$key"
# Build trees of older recipes go; the downloaded sources are kept in $root/src.
for old in "$root"/work-*; do
  [[ "$old" == "$work" || ! -d "$old" ]] || rm -rf "$old"
done
mkdir -p "$work"
log() { echo "build-mingw-qt: $*" >&2; }

# --- sources, from Debian's archive through a private apt list (the machine's stay untouched)
apt_dir="$work/apt"
mkdir -p "$apt_dir/lists/partial"
mirror="$( { sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources
              sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]*\).*/\2/p' /etc/apt/sources.list
            } 2>/dev/null | tr ' ' '\n' | grep -E '^https?://.*debian/?$' | head -1 || true)"
mirror="${mirror:-http://deb.debian.org/debian}"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] ${mirror%/} bookworm main" \
  > "$apt_dir/sources.list"
apt_opts=(-o Dir::Etc::sourcelist="$apt_dir/sources.list" -o Dir::Etc::sourceparts=/dev/null
          -o Dir::State::Lists="$apt_dir/lists" -o APT::Sandbox::User=root)
src="$root/src"
mkdir -p "$src"
if ! ls "$src"/qt6-base_${qt_version}*.orig.tar.xz >/dev/null 2>&1 || \
   ! ls "$src"/cfitsio_*.orig.tar.gz >/dev/null 2>&1 || \
   ! ls "$src"/erfa_${erfa_version}.orig.tar.gz >/dev/null 2>&1; then
  log "downloading the source packages qt6-base, cfitsio and erfa"
  # Used: the three .orig tarballs and qt6-base's Debian part (its security patches). apt-get
  # may report a file of another Debian part it could not fetch (seen: cfitsio's, 404); what
  # is missing is found below, where the tarballs are looked for.
  apt-get "${apt_opts[@]}" update -qq
  (cd "$src" && apt-get "${apt_opts[@]}" source --download-only -qq \
      "qt6-base=$(pkg_version qt6-base-dev)" cfitsio "erfa=$erfa_version-1" || true)
fi
qt_orig="$(ls "$src"/qt6-base_${qt_version}*.orig.tar.xz 2>/dev/null | head -1 || true)"
cfitsio_orig="$(ls "$src"/cfitsio_*.orig.tar.gz 2>/dev/null | head -1 || true)"
erfa_orig="$src/erfa_${erfa_version}.orig.tar.gz"
for tarball in "$qt_orig" "$cfitsio_orig" "$erfa_orig"; do
  [[ -f "$tarball" ]] && continue
  log "a source package could not be downloaded into $src (apt-get's messages above say why)"
  exit 1
done

# --- toolchain: Debian's mingw-w64 (posix threads), shared runtime
toolchain="$work/mingw-w64.cmake"
echo "$toolchain_text" > "$toolchain"

if ! qt_ready; then
  # --- qtbase (configured once per recipe; a second start goes on with the same build tree)
  if [[ -f "$work/qt-configured" && -f "$work/build-qt/build.ninja" ]]; then
    log "resuming the qtbase build in $work/build-qt"
  else
    log "unpacking $(basename "$qt_orig")"
    rm -rf "$work/qtbase"
    mkdir -p "$work/qtbase"
    tar -xf "$qt_orig" -C "$work/qtbase" --strip-components=1
    debian_tar="$(ls "$src"/qt6-base_*.debian.tar.xz 2>/dev/null | head -1 || true)"
    if [[ -n "$debian_tar" ]]; then
      # Debian's security fixes; its other patches concern Debian's own Linux build.
      mkdir -p "$work/debian" && tar -xf "$debian_tar" -C "$work/debian"
      while read -r patch _; do
        [[ "$patch" == cve* || "$patch" == CVE* ]] || continue
        log "applying $patch"
        patch -d "$work/qtbase" -p1 -s < "$work/debian/debian/patches/$patch"
      done < "$work/debian/debian/patches/series"
    fi

    log "configuring qtbase"
    cmake -G Ninja -S "$work/qtbase" -B "$work/build-qt" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_INSTALL_PREFIX="$prefix/qt6" "${qt_options[@]}" > "$work/configure-qt.log" 2>&1 \
      || { tail -40 "$work/configure-qt.log" >&2; exit 1; }
    touch "$work/qt-configured"
  fi
  log "building qtbase with $jobs jobs (20 to 30 minutes on two cores)"
  cmake --build "$work/build-qt" --parallel "$jobs" >> "$work/build-qt.log" 2>&1 \
    || { tail -40 "$work/build-qt.log" >&2; exit 1; }

  # --- cfitsio (shared: its .pc file leaves out the -lz a static library would need)
  log "building $(basename "$cfitsio_orig")"
  rm -rf "$work/cfitsio"
  mkdir -p "$work/cfitsio"
  tar -xf "$cfitsio_orig" -C "$work/cfitsio" --strip-components=1
  cmake -G Ninja -S "$work/cfitsio" -B "$work/build-cfitsio" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_INSTALL_PREFIX="$prefix/cfitsio" "${cfitsio_options[@]}" > "$work/build-cfitsio.log" 2>&1 \
    && cmake --build "$work/build-cfitsio" --parallel "$jobs" >> "$work/build-cfitsio.log" 2>&1 \
    || { tail -40 "$work/build-cfitsio.log" >&2; exit 1; }

  # Both built: only now replace the previous cache (Qt's files name their install folder, so they
  # are installed in place). The recipe file is written last and marks Qt's part ready.
  rm -rf "$prefix"
  cmake --install "$work/build-qt" > "$work/install.log"
  cmake --install "$work/build-cfitsio" >> "$work/install.log"
  # zlib1.dll, which libcfitsio.dll loads, goes beside it.
  cp /usr/x86_64-w64-mingw32/lib/zlib1.dll "$prefix/cfitsio/bin/"
  recipe > "$prefix/recipe.txt"
  echo "$key" > "$prefix/recipe"
fi

if ! erfa_ready; then
  # --- ERFA: its sources have no generated configure script; every routine is one C file, so
  # they are compiled straight into a static library (the programs then carry no ERFA DLL).
  log "building $(basename "$erfa_orig")"
  rm -rf "$work/erfa" "$prefix/erfa"
  mkdir -p "$work/erfa" "$prefix/erfa/lib/pkgconfig" "$prefix/erfa/include"
  tar -xzf "$erfa_orig" -C "$work/erfa" --strip-components=1
  # The version numbers erfaversion.c takes from the config.h its configure script would write.
  major="${erfa_version%%.*}" rest="${erfa_version#*.}"
  printf '#define PACKAGE_VERSION "%s"\n#define PACKAGE_VERSION_MAJOR %s\n#define PACKAGE_VERSION_MINOR %s\n#define PACKAGE_VERSION_MICRO %s\n#define SOFA_VERSION "%s"\n' \
    "$erfa_version" "$major" "${rest%%.*}" "${rest#*.}" "$erfa_sofa" > "$work/erfa/src/config.h"
  mkdir -p "$work/erfa/obj"
  # The test program t_erfa_c.c is not part of the library.
  (cd "$work/erfa/src" && find . -name '*.c' ! -name 't_erfa_c.c' -printf '%f\n' | \
     xargs -P "$jobs" -I{} x86_64-w64-mingw32-gcc-posix -O2 -DHAVE_CONFIG_H -I. -c {} -o ../obj/{}.o) \
    2>"$work/erfa-build.log" \
    || { echo "failed building erfa" >&2; tail -20 "$work/erfa-build.log" >&2; exit 1; }
  x86_64-w64-mingw32-ar rcs "$prefix/erfa/lib/liberfa.a" "$work/erfa/obj"/*.o
  cp "$work/erfa/src"/erfa.h "$work/erfa/src"/erfam.h "$work/erfa/src"/erfaextra.h \
     "$prefix/erfa/include/"
  [[ -f "$work/erfa/src/erfadatextra.h" ]] && cp "$work/erfa/src/erfadatextra.h" "$prefix/erfa/include/"
  cat > "$prefix/erfa/lib/pkgconfig/erfa.pc" <<PC
prefix=$prefix/erfa
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: Erfa
Description: Essential Routines for Fundamental Astronomy (static, for mingw-w64)
Version: $erfa_version
Libs: -L\${libdir} -lerfa
Cflags: -I\${includedir}
PC
  erfa_recipe > "$prefix/erfa/recipe.txt"
  echo "$erfa_key" > "$prefix/erfa/recipe"
fi

# The downloaded sources stay for the next rebuild; the build trees go.
rm -rf "$work"
log "done in $(( $(date +%s) - started )) s, $(du -sh "$prefix" | cut -f1) in $prefix"
echo "$prefix"
