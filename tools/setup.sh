#!/bin/sh
# Installs Debian's packages for Quadseek. Safe to run again: it does nothing when all are there.
#   sh tools/setup.sh build   what the build of the program and the Python module needs: g++, CMake,
#                             lld (to link the hot functions together), GoogleTest (libgtest-dev),
#                             pybind11, the Python headers and numpy
#   sh tools/setup.sh         all of that, and what the tools and the tests need: OpenCV and
#                             scikit-image for the tools; pytest; GNU parallel and Dask (python3-distributed)
#                             for the batch examples;
#                             dpkg-dev and lintian for the Debian package; venv, pip, setuptools,
#                             pybind11 and build for the pip install and the wheel; flake8 for the
#                             style check of the Python (tests/lint.sh); locales for the de_DE locale
#                             the tests of locale-free reading make with localedef; valgrind for
#                             tools/order_functions.sh
set -eu

PY=/usr/bin/python3
BUILD_PKGS="g++ cmake make lld libgtest-dev python3 python3-dev pybind11-dev python3-numpy"
ALL_PKGS="$BUILD_PKGS python3-opencv python3-skimage python3-pytest python3-distributed parallel dpkg-dev lintian
python3-venv python3-pip python3-setuptools python3-wheel python3-pybind11 python3-build flake8 locales valgrind"

have_build() {
    [ -x "$PY" ] && command -v g++ >/dev/null && command -v cmake >/dev/null && command -v make >/dev/null &&
        command -v ld.lld >/dev/null &&
        [ -f /usr/include/gtest/gtest.h ] && [ -f /usr/include/pybind11/pybind11.h ] &&
        [ -x /usr/bin/python3-config ] && "$PY" -c 'import numpy' >/dev/null 2>&1
}

have_all() {
    have_build || return 1
    "$PY" -c 'import setuptools, cv2, skimage, pytest, venv, ensurepip, pip, wheel, pybind11, build, distributed' >/dev/null 2>&1 ||
        return 1
    command -v parallel >/dev/null && command -v dpkg-shlibdeps >/dev/null && command -v lintian >/dev/null &&
        command -v flake8 >/dev/null && command -v valgrind >/dev/null && [ -f /usr/share/i18n/locales/de_DE ]
}

case "${1:-all}" in
    build) PKGS=$BUILD_PKGS; check=have_build ;;
    all) PKGS=$ALL_PKGS; check=have_all ;;
    *) echo "usage: sh tools/setup.sh [build]" >&2; exit 2 ;;
esac
PKGS=$(echo $PKGS)

if $check; then
    echo "setup: $PKGS already present"
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    SUDO=sudo
else
    SUDO=
fi

export DEBIAN_FRONTEND=noninteractive
# Try without refreshing first; refresh the lists only when the install fails.
if ! $SUDO apt-get install -y --no-install-recommends $PKGS; then
    $SUDO apt-get update
    $SUDO apt-get install -y --no-install-recommends $PKGS
fi

$check || { echo "setup: packages still missing after install" >&2; exit 1; }
echo "setup: done"
