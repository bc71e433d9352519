#!/usr/bin/python3
"""Checks that the program's hot functions are linked side by side.

usage: function_order_check.py PROGRAM LIST

LIST (cmake/hot_functions.txt) names the functions the real examples' searches run. Fails when
fewer than 90 % of them are still functions of PROGRAM (the code changed: run
tools/order_functions.sh on a release build), or when those it has do not lie together at the
start of its code (the link lost the order).
"""
import subprocess
import sys

SHARE_KEPT = 0.9
SLACK = 64 * 1024  # alignment padding between the ordered sections


def functions(program):
    """Name -> (address, size) of each function the program defines."""
    out = subprocess.run(["nm", "-S", program], capture_output=True, text=True, check=True).stdout
    found = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 4 and parts[2] in "tTwW":
            found[parts[3]] = (int(parts[0], 16), int(parts[1], 16))
    return found


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    program, listed = argv[1], open(argv[2]).read().split()
    defined = functions(program)
    kept = [defined[name] for name in listed if name in defined]
    if len(kept) < SHARE_KEPT * len(listed):
        print("only %d of the %d hot functions are in %s: run tools/order_functions.sh on a release build"
              % (len(kept), len(listed), program))
        return 1
    first = min(address for address, _ in kept)
    end = max(address + size for address, size in kept)
    total = sum(size for _, size in kept)
    text_start = min(address for address, _ in defined.values())
    if end - first > total + SLACK or first - text_start > SLACK:
        print("the hot functions span %d bytes from offset %d of the code, for %d bytes of them: not ordered"
              % (end - first, first - text_start, total))
        return 1
    print("%d of %d hot functions in %d bytes at the start of the code" % (len(kept), len(listed), end - first))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
