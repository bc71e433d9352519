#!/bin/sh
# Installs what the Python tools need from Debian's packages. Safe to run again:
# it does nothing when the modules already import with /usr/bin/python3.
set -eu

PY=/usr/bin/python3
PKGS="python3 python3-numpy python3-opencv python3-skimage"

have_all() {
    [ -x "$PY" ] || return 1
    "$PY" -c 'import numpy, cv2, skimage' >/dev/null 2>&1
}

if have_all; then
    echo "setup: python3-numpy, python3-opencv, python3-skimage already present"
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
