#!/bin/sh
# Installs a build into a temporary prefix and runs the installed commands from another folder:
# the program, the three tools (each finding the installed program by default), the Python module
# where Debian's python3 looks under a prefix, the man page and the docs; then packs the build with
# cpack -G DEB where dpkg-deb is there and checks that its dependencies are Debian packages.
# Then pip installs the sources into a venv and python3 -m build makes a wheel (pyproject.toml).
# Usage: install_test.sh BUILD_DIR VERSION PYTHON_DIR(relative to the prefix, empty: no module) [SOURCE_DIR]
set -eu
build=$1 version=$2 pydir=${3:-} source=${4:-}
prefix=$(mktemp -d /tmp/quadseek-install-XXXXXX)
work=$(mktemp -d /tmp/quadseek-elsewhere-XXXXXX)
trap 'rm -rf "$prefix" "$work"' EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
cd "$work"
PATH=/usr/bin:/bin  # nothing of the build tree or of a Python on another path

[ "$("$prefix/bin/quadseek" --version)" = "quadseek $version" ] || fail "--version"
examples=$prefix/share/doc/quadseek/examples/real
[ -f "$prefix/share/doc/quadseek/README.md" ] || fail "no README in the docs"
# Every relative link of the installed README (docs, pictures) resolves there.
for link in $(grep -o '](docs/[^)#]*' "$prefix/share/doc/quadseek/README.md" | cut -c3-); do
    [ -e "$prefix/share/doc/quadseek/$link" ] || fail "the installed README links to $link, not installed"
done
gzip -dc "$prefix/share/man/man1/quadseek.1.gz" | grep -q "^.TH QUADSEEK 1 .*quadseek $version" || fail "no man page"
[ -f "$prefix/share/doc/quadseek/copyright" ] && [ -f "$prefix/share/doc/quadseek/changelog.gz" ] ||
    fail "no copyright or changelog in the docs"

status=0
"$prefix/bin/quadseek" -a ess -k chi2 -c "$examples/coffee-cup/clusters.txt" -f "$examples/coffee-cup/features.txt" \
    -h "$examples/coffee-cup/hist.txt" >result.txt || status=$?
[ "$status" = 1 ] || fail "quadseek ended with $status"

"$prefix/bin/quadseek-batch" "$examples/manifest.txt" -a 0 -o runs.csv || fail "quadseek-batch"
images=$(grep -c . "$examples/manifest.txt")
[ "$(grep -c ',ok,' runs.csv)" = "$images" ] || fail "quadseek-batch rows: $(cat runs.csv)"
"$prefix/bin/quadseek-draw" -c "$examples/coffee-cup/clusters.txt" -r result.txt -o found.svg >/dev/null ||
    fail "quadseek-draw"
grep -q '<svg' found.svg || fail "quadseek-draw wrote no SVG"
"$prefix/bin/quadseek-prepare" --help | grep -q 'codebook' || fail "quadseek-prepare --help"

if [ -n "$pydir" ]; then
    # The module's folder under the prefix is one Debian's python3 reads under /usr/local.
    /usr/bin/python3 -c "import sys; sys.exit('/usr/local/$pydir' not in sys.path)" ||
        fail "$pydir is not where Debian's python3 looks under a prefix"
    PYTHONPATH=$prefix/$pydir /usr/bin/python3 - "$examples/coffee-cup" "$prefix/$pydir" <<'PY' || fail "Python module"
import os, sys
import quadseek
from quadseek.prepare import load_codebook  # noqa: F401
assert quadseek.__file__.startswith(sys.argv[2]), quadseek.__file__
e = sys.argv[1]
best, = quadseek.search(*quadseek.read_case(*(os.path.join(e, f) for f in ("clusters.txt", "features.txt", "hist.txt"))))
assert best.box == tuple(int(v) for v in open("result.txt").read().replace(" ", "").split(",")[1:5]), best
PY
fi

if command -v dpkg-deb >/dev/null && command -v cpack >/dev/null; then
    (cd "$build" && cpack -G DEB -B "$work/deb" >/dev/null) || fail "cpack -G DEB"
    deb=$(ls "$work"/deb/quadseek_*.deb)
    depends=$(dpkg-deb -f "$deb" Depends)
    for d in $(echo "$depends" | tr ',' '\n' | sed 's/(.*)//; s/|.*//'); do
        apt-cache show "$d" >/dev/null 2>&1 || fail "dependency $d of the package is no Debian package"
    done
    dpkg-deb -c "$deb" | grep -q './usr/bin/quadseek-batch$' || fail "the package lacks quadseek-batch"
    echo "install_test: package depends on: $depends"
    if command -v lintian >/dev/null; then
        lintian --fail-on error "$deb" >lintian.txt 2>&1 || { cat lintian.txt >&2; fail "lintian finds errors in the package"; }
        ! grep '^E:' lintian.txt || fail "lintian finds errors in the package"
        echo "install_test: lintian: $(grep -c '^W:' lintian.txt) warnings, no error"
    fi
fi

# pip into a venv, as docs/install.md shows, from a copy of the sources (the in-tree build writes
# build-python/ there), taking the compiled part from this build; then the module and the commands
# from another folder, and a wheel from the same pyproject.toml.
if [ -n "$pydir" ] && [ -n "$source" ] && /usr/bin/python3 -c 'import venv, ensurepip, setuptools, pybind11' 2>/dev/null; then
    copy=$work/source
    mkdir "$copy"
    (cd "$source" && tar -c --exclude=./.git --exclude='./build*' --exclude='./dist' .) | tar -x -C "$copy"
    /usr/bin/python3 -m venv --system-site-packages "$work/venv"
    (cd "$copy" && QUADSEEK_BUILD_DIR=$build PIP_NO_INDEX=1 "$work/venv/bin/pip" install -q --no-build-isolation .) ||
        fail "pip install --no-build-isolation ."
    mkdir "$work/elsewhere"
    cd "$work/elsewhere"
    "$work/venv/bin/python" - "$examples/coffee-cup" "$work/venv" <<'PY' || fail "the pip-installed module"
import os, sys
import quadseek
from quadseek.prepare import load_codebook  # noqa: F401
assert quadseek.__file__.startswith(sys.argv[2]), quadseek.__file__
e = sys.argv[1]
best, = quadseek.search(*quadseek.read_case(*(os.path.join(e, f) for f in ("clusters.txt", "features.txt", "hist.txt"))))
assert best.box == (132, 24, 276, 184), best
PY
    "$work/venv/bin/quadseek-batch" "$examples/manifest.txt" -a 0 -o runs.csv || fail "pip's quadseek-batch"
    [ "$(grep -c ',ok,' runs.csv)" = "$images" ] || fail "pip's quadseek-batch rows: $(cat runs.csv)"
    "$work/venv/bin/quadseek-draw" -c "$examples/coffee-cup/clusters.txt" --box 1,1,9,9 -o found.svg >/dev/null ||
        fail "pip's quadseek-draw"
    "$work/venv/bin/quadseek-prepare" --help | grep -q '^usage: quadseek-prepare' || fail "pip's quadseek-prepare --help"
    if /usr/bin/python3 -c 'import build' 2>/dev/null; then
        (cd "$copy" && QUADSEEK_BUILD_DIR=$build /usr/bin/python3 -m build --no-isolation --wheel -o "$work/dist" >/dev/null) ||
            fail "python3 -m build --no-isolation --wheel"
        wheel=$(ls "$work"/dist/quadseek-"$version"-*.whl)
        /usr/bin/python3 -m zipfile -l "$wheel" >wheel.txt
        for f in quadseek/__init__.py quadseek/_quadseek quadseek_prepare.py entry_points.txt data/bin/quadseek; do
            grep -q "$f" wheel.txt || fail "the wheel lacks $f"
        done
    fi
    # From the package's source folder python/ (first on the path there), the compiled part is found
    # in the venv or the build, and without either the error says where to get it.
    cd "$source/python"
    "$work/venv/bin/python" -c 'import quadseek; quadseek.search([[1, 1, 5]], [5], [1])' ||
        fail "the venv's module from python/"
    PYTHONPATH=$build/python /usr/bin/python3 -c 'import quadseek; quadseek.search([[1, 1, 5]], [5], [1])' ||
        fail "the build's module from python/"
    env -u PYTHONPATH /usr/bin/python3 -S -c 'import quadseek' 2>&1 | grep -q "ImportError: quadseek's compiled part is not beside" ||
        fail "importing the bare sources from python/ does not say where the module is"
    cd "$work/elsewhere"
    echo "install_test: pip install into a venv and the wheel work from another folder"
fi
echo "install_test: installed commands ran from $work"
