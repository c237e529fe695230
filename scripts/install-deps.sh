#!/usr/bin/env bash
# Installs the Debian packages Quellix needs to build, test and benchmark.
set -euo pipefail
pkgs=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libfftw3-dev
  libopenimageio-dev openimageio-tools
  zlib1g-dev libpng-dev  # the PNG writer deflates with zlib; its tests and bench compare with libpng
  libopenblas0-pthread  # the BLAS a fresh Debian selects under OpenImageIO's OpenCV: threads of its own
  libcli11-dev nlohmann-json3-dev
  qt6-base-dev
  python3-numpy python3-setuptools python3-pip  # the Python package, built offline
  python3-build python3-wheel python3-venv      # scripts/build-wheel.sh, and its test's venvs
  python3-mypy                                  # the test that the wheel's type hints reach a user
  python3-distributed                           # the cluster route (quellix.dask) and its test
  python3-pil                                   # the tests' own reader: JPEG sampling and tables, PNG chunks
  python3-skimage python3-scipy                 # the photos of the made cases (tests/quality) and their filters
  dpkg-dev file                                 # cpack -G DEB: dpkg-shlibdeps, and file to find the binaries
  lintian python3-debian  # the package test: Debian's checker, and a reader of the copyright format
  man-db                                        # man -l on the pages in the tests
  groff-base bsdextrautils                      # groff and col: the man pages rendered against --help
  python3-matplotlib python3-markdown  # docs: figures of the worked example, the manual in HTML
  fonts-dejavu-core  # the tuning sheet's labels
  xvfb xauth
  fonts-wine  # the Windows tests' Wine prefix gets its fonts: the dialogs' MS Sans Serif
  locales-all  # de_DE.UTF-8: the dialog's tests run once where the decimal point is a comma
  gimp libgimp2.0-dev xdotool  # the GIMP plug-in and its tests in GIMP itself
  python-matplotlib-data
  clang libclang-rt-dev  # the fuzz targets: clang with libFuzzer and the sanitizer runtimes
  # The Windows module: mingw-w64 with the posix thread model (std::thread), its binutils
  # (windres, objdump), GoogleTest's sources to build for Windows, and Wine for the tests.
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest
  wine wine64 fonts-wine
)
# --sample is still taken: the package whose photo scripts/make_sample.py screens is now in the
# list above, for the made cases.
# --docs: also ImageMagick, whose import takes the GIMP screenshot (scripts/make_gimp_screenshot.sh).
if [ "${1:-}" = "--docs" ]; then pkgs+=(imagemagick); fi
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  [ "${QUELLIX_APT_UPDATED:-0}" = 1 ] || "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
