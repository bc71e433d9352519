#!/bin/sh
# Writes cmake/hot_functions.txt: the program's own functions that its searches on the real examples
# run, for the linker to place side by side (cmake/function_order.cmake). A short search otherwise
# spends half its time faulting in code pages scattered over the whole binary. Run it after changing
# the search code, on a release build: it runs each algorithm but Exhaustive (never short: a second
# and more on these) on each example under Valgrind's callgrind, one box and three, and keeps the
# functions it saw that the binary defines.
# Usage: tools/order_functions.sh BUILD_DIR [OUTFILE]
set -eu
export LC_ALL=C  # one sort order for the list, whatever the locale

HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:?usage: tools/order_functions.sh BUILD_DIR [OUTFILE]}
OUT=${2:-$HERE/../cmake/hot_functions.txt}
BIN=$BUILD/quadseek
EXAMPLES=$HERE/../examples/real
[ -x "$BIN" ] || { echo "order_functions: no program at $BIN" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "order_functions: needs valgrind (sh tools/setup.sh)" >&2; exit 2; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
for e in $(cut -d/ -f1 "$EXAMPLES/manifest.txt"); do
    for a in 0 1 3 4; do
        for n in 1 3; do
            valgrind --tool=callgrind --demangle=no --compress-strings=no --compress-pos=no \
                --callgrind-out-file="$WORK/cg.$e.$a.$n" "$BIN" -a $a -k 1 -n $n -c "$EXAMPLES/$e/clusters.txt" \
                -f "$EXAMPLES/$e/features.txt" -h "$EXAMPLES/$e/hist.txt" >/dev/null 2>&1 &
        done
    done
done
wait
sed -n 's/^fn=//p' "$WORK"/cg.* | sort -u >"$WORK/ran"
nm "$BIN" | awk '$2 ~ /^[tTwW]$/ { print $3 }' | sort -u >"$WORK/defined"
comm -12 "$WORK/ran" "$WORK/defined" >"$OUT"
echo "order_functions: $(wc -l <"$OUT") functions in $OUT"
