#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent and non-interactive.
# Usage: scripts/install-deps.sh [--windows] [--bench] [--fuzz]
#   --windows adds the mingw-w64 cross compiler, wine64, and what scripts/build-windows.sh needs
#             (mingw zlib for cfitsio, zip, ImageMagick for the screenshot, fonts)
#   --bench   adds hyperfine and GNU time for the whole-process measurements of scripts/bench.sh
#   --fuzz    adds clang and its runtime libraries (libFuzzer, sanitizers) for scripts/fuzz.sh
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev libxkbcommon-dev
  libcfitsio-dev libbenchmark-dev
  # plate solving in the program's own process: SEP for the sources, astrometry.net's solver library
  libsep-dev libastrometry-dev
  # the simulated sky: the IAU routines, astrometry.net with its Tycho-2 indexes (about 140 MB),
  # outside checks
  liberfa-dev astrometry.net astrometry-data-tycho2-07 astrometry-data-tycho2-08 python3-astropy fitsverify
  # real equipment on Linux: INDI (server and simulators for the tests; EQMod, whose simulation
  # keeps a pointing model); python3 runs its test bench, with ERFA for the bench's pointing errors
  indi-bin indi-eqmod python3 python3-erfa
  xvfb xauth x11-utils locales
  # checks of the Linux package's desktop entry and metainfo
  desktop-file-utils appstream
)
for arg in "$@"; do
  case "$arg" in
    --windows) packages+=(g++-mingw-w64-x86-64-posix wine64 libz-mingw-w64-dev zip unzip imagemagick
                          fonts-dejavu-core fonts-wine) ;;
    --bench) packages+=(hyperfine time) ;;
    --fuzz) packages+=(clang libclang-rt-14-dev) ;;
    *) echo "install-deps.sh: unknown option $arg" >&2; exit 64 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO="sudo"
if ((${#missing[@]})); then
  $SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
  $SUDO apt-get install -y -qq -o DPkg::Lock::Timeout=900 --no-install-recommends "${missing[@]}"
fi

# The end-to-end tests run under a decimal-point, a decimal-comma and a Persian region. Each
# locale is compiled once and listed in /etc/locale.gen, so a later locale-gen keeps it.
for loc in de_DE.UTF-8 fr_FR.UTF-8 fa_IR.UTF-8; do
  if ! locale -a 2>/dev/null | grep -qx "${loc%.UTF-8}.utf8"; then
    grep -qx "$loc UTF-8" /etc/locale.gen 2>/dev/null || echo "$loc UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
    $SUDO localedef -i "${loc%.UTF-8}" -c -f UTF-8 -A /usr/share/locale/locale.alias "$loc"
  fi
done
