#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a bounded time (FUZZ_SECONDS, 60 by default) from the
# seed corpus, in parallel. New corpus entries go to build-fuzz/, not the repo. A crash fails the
# run; its input is in build-fuzz/artifacts/: fix it and add the input under fuzz/regressions/.
# Arguments go to cmake (tests/run_all.sh passes -DQUADSEEK_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
# libFuzzer reads -max_total_time=0 as no limit: 0 means no fuzzing, as in tests/run_all.sh.
if [ "$seconds" = 0 ]; then
    echo "fuzz: skipped (FUZZ_SECONDS=0)"
    exit 0
fi
bash fuzz/setup.sh
# build-fuzz/ of the separate fuzz project this once was configures afresh.
if grep -qs "^CMAKE_HOME_DIRECTORY:INTERNAL=$PWD/fuzz\$" build-fuzz/CMakeCache.txt; then
    rm -rf build-fuzz/CMakeCache.txt build-fuzz/CMakeFiles
fi
# The main build with the fuzz option: the same layers and flags as the program, under both sanitizers.
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUADSEEK_FUZZ=ON \
    -DBUILD_TESTING=OFF -DQUADSEEK_BENCH=OFF -DQUADSEEK_PYTHON=OFF "$@" >/dev/null
cmake --build build-fuzz --target quadseek_fuzz -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
mkdir -p build-fuzz/artifacts
pids=()
for target in numeric_table_fuzz run_fuzz; do
    name=${target%_fuzz}
    work=build-fuzz/corpus/$name
    mkdir -p "$work"
    max_len=4096
    [ "$target" = run_fuzz ] && max_len=1024
    # The regressions replay first, then the seeds; rss and per-input limits catch runaway inputs.
    build-fuzz/fuzz/$target -max_total_time="$seconds" -max_len=$max_len -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/$name- \
        "$work" fuzz/regressions/$name fuzz/corpus/$name >build-fuzz/$name.log 2>&1 &
    pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
    target=$([ "$i" = 0 ] && echo numeric_table || echo run)
    if wait "${pids[$i]}"; then
        stats=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' build-fuzz/$target.log | tail -1)
        runs=$(grep -E 'stat::number_of_executed_units' build-fuzz/$target.log | awk '{print $2}')
        echo "fuzz $target: $runs executions; ${stats}"
    else
        status=1
        echo "fuzz $target: FAILED, see build-fuzz/$target.log:"
        tail -40 build-fuzz/$target.log
    fi
done
exit $status
