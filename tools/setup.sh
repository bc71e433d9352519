#!/bin/sh
# Installs from Debian's packages what the Python tools, the Python module and their tests need:
# numpy, OpenCV and scikit-image for the tools; pybind11 and the Python headers to build the module;
# pytest for its tests; GNU parallel for the batch example; dpkg-dev for cpack's dependencies;
# locales for the de_DE locale the tests of locale-free reading make with localedef.
# Safe to run again: it does nothing when all of them are there.
set -eu

PY=/usr/bin/python3
PKGS="python3 python3-numpy python3-opencv python3-skimage python3-dev pybind11-dev python3-pytest parallel dpkg-dev locales"

have_all() {
    [ -x "$PY" ] || return 1
    "$PY" -c 'import numpy, cv2, skimage, pytest' >/dev/null 2>&1 || return 1
    [ -f /usr/include/pybind11/pybind11.h ] && [ -x /usr/bin/python3-config ] &&
        command -v parallel >/dev/null && command -v dpkg-shlibdeps >/dev/null &&
        [ -f /usr/share/i18n/locales/de_DE ]
}

if have_all; then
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

have_all || { echo "setup: modules still missing after install" >&2; exit 1; }
echo "setup: done"
