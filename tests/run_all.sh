#!/usr/bin/env bash
# Builds Quadseek and runs every test: the style and lint checks (tests/lint.sh), the whole suite
# under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/), the threaded searches' tests
# under ThreadSanitizer (build-tsan/), a bounded libFuzzer run per target (fuzz/run.sh,
# FUZZ_SECONDS each, 60 by default; 0 skips it), then the release suite, whose CTest summary
# closes the output.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
# Warnings are errors in every build here (users' builds keep them warnings); no build may run
# without its tests.
strict=-DQUADSEEK_WERROR=ON

# Debian packages the Python tool tests need (does nothing when present; fuzz/run.sh installs its own).
sh tools/setup.sh

echo "== style and lint (tests/lint.sh): clang-format, clang-tidy over src/, flake8"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release $strict >/dev/null  # its compile_commands.json for clang-tidy
bash tests/lint.sh build

echo "== sanitizer build (build-asan/): AddressSanitizer + UndefinedBehaviorSanitizer, no recovery, coverage"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUADSEEK_SANITIZE=ON -DQUADSEEK_COVERAGE=ON \
    -DQUADSEEK_BENCH=OFF $strict >/dev/null
find build-asan -name '*.gcda' -delete 2>/dev/null || true  # counts of an earlier build would not match
cmake --build build-asan -j "$jobs" >/dev/null
find build-asan -name '*.gcda' -delete  # coverage of this run only (the build lists the tests by running them)
# Distinct statuses so a sanitizer report can never pass for the program's own exit 1 or 2.
if ! ASAN_OPTIONS=detect_leaks=1:exitcode=86 UBSAN_OPTIONS=print_stacktrace=1:exitcode=87 \
    ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$jobs" >build-asan/ctest.log 2>&1; then
    cat build-asan/ctest.log
    exit 1
fi
grep -E 'tests passed|did not run|\(Skipped\)|Total Test time' build-asan/ctest.log
echo "== coverage of src/ in the sanitizer build (every file at least 80% of lines, every function reached)"
python3 tests/coverage/report.py build-asan .

echo "== ThreadSanitizer build (build-tsan/): the threaded searches' tests"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUADSEEK_TSAN=ON -DQUADSEEK_BENCH=OFF \
    -DQUADSEEK_PYTHON=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target quadseek_tests >/dev/null
TSAN_OPTIONS=halt_on_error=1:exitcode=88 build-tsan/tests/quadseek_tests --gtest_filter='Threads.*' --gtest_brief=1

if [ "${FUZZ_SECONDS:-60}" != 0 ]; then
    echo "== fuzzing (fuzz/run.sh)"
    bash fuzz/run.sh $strict
fi

echo "== release build (build/)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release $strict >/dev/null
cmake --build build -j "$jobs" >/dev/null
ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs"
