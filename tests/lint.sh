#!/usr/bin/env bash
# The style and lint checks of the test command, each over the files its configuration is for:
#   format  clang-format (.clang-format) over the C++ of src/, tests/, bench/, reference/, python/
#   tidy    clang-tidy (.clang-tidy) over src/, with the compile commands of BUILD_DIR
#   flake8  flake8 (.flake8) over the Python of tools/, bench/ and python/
# Usage: bash tests/lint.sh BUILD_DIR [format] [tidy] [flake8]   (all three by default)
# Each prints what it finds; the script fails when any finds something. Debian's clang-format-14 and
# clang-tidy-14 are installed with apt-get when missing; flake8 comes with tools/setup.sh.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: bash tests/lint.sh BUILD_DIR [format] [tidy] [flake8]}
shift
checks=${*:-format tidy flake8}
jobs=$(nproc 2>/dev/null || echo 2)

need() {  # need COMMAND PACKAGE
    command -v "$1" >/dev/null 2>&1 && return 0
    if [ "$(id -u)" != 0 ]; then
        echo "lint: $1 is missing (Debian's $2) and installing it needs root" >&2
        return 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -q --no-install-recommends "$2" >/dev/null 2>&1 ||
        { apt-get update -q >/dev/null && apt-get install -y -q --no-install-recommends "$2" >/dev/null; }
    command -v "$1" >/dev/null 2>&1
}

# The C++ that clang-format keeps in shape, one path a line.
format_files() {
    { find src tests bench reference -name '*.cpp' -o -name '*.h'; find python -maxdepth 1 -name '*.cpp' -o -maxdepth 1 -name '*.h'; } |
        LC_ALL=C sort
}

status=0
for check in $checks; do
    case $check in
    format)
        need clang-format-14 clang-format-14 || { status=1; continue; }
        if format_files | xargs clang-format-14 --dry-run --Werror 2>"$build/lint-format.log"; then
            echo "lint format: $(format_files | wc -l) files as .clang-format has them"
        else
            status=1
            echo "lint format: $(grep -c 'error:' "$build/lint-format.log") lines differ from .clang-format in:"
            grep 'error:' "$build/lint-format.log" | cut -d: -f1 | sort | uniq -c
            echo "  (clang-format-14 -i on these files fixes them)"
        fi
        ;;
    tidy)
        need clang-tidy-14 clang-tidy-14 || { status=1; continue; }
        if [ ! -f "$build/compile_commands.json" ]; then
            echo "lint tidy: $build/compile_commands.json is missing: configure $build first" >&2
            status=1
            continue
        fi
        find src -name '*.cpp' | LC_ALL=C sort |
            xargs -P "$jobs" -n 4 clang-tidy-14 -p "$build" --quiet >"$build/lint-tidy.log" 2>&1
        findings=$(grep -E '(warning|error): .*\[[a-z-]+.*\]$' "$build/lint-tidy.log" | sort -u)
        if [ -z "$findings" ] && ! grep -q 'error:' "$build/lint-tidy.log"; then
            echo "lint tidy: no finding over $(find src -name '*.cpp' | wc -l) files of src/ and their headers"
        else
            status=1
            echo "lint tidy: findings (all of them in $build/lint-tidy.log):"
            if [ -n "$findings" ]; then echo "$findings"; else grep 'error:' "$build/lint-tidy.log" | sort -u; fi
        fi
        ;;
    flake8)
        if ! command -v flake8 >/dev/null 2>&1; then
            echo "lint flake8: flake8 is missing: sh tools/setup.sh installs it" >&2
            status=1
            continue
        fi
        if flake8 tools bench python >"$build/lint-flake8.log" 2>&1; then
            echo "lint flake8: tools/, bench/ and python/ as .flake8 has them"
        else
            status=1
            echo "lint flake8: findings:"
            cat "$build/lint-flake8.log"
        fi
        ;;
    *)
        echo "lint: unknown check $check (format, tidy, flake8)" >&2
        status=1
        ;;
    esac
done
exit $status
