#!/usr/bin/env bash
# Runs every algorithm on every workload with the fast path (quadseek) and the plain layout
# (quadseek_reference) side by side, each run its own process so peak memory is per run.
# usage: bench/run_bench.sh [build-dir] [plain-timeout-seconds] [workload names...]
# ESS's whole search on "dense" does not end in reasonable time (about 1000 points per bin make its
# bounds loose): there both layouts run its first 20,000 iterations in one process (bench_floors essrate).
# The scaling workloads (sides 1000 to 10000, the keypoint image, a photograph's dense features from
# the preparation tool) run the fast path alone: the plain layout would need 8 bytes per bin and pixel.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
buildDir=$build  # $build is reused below for ESS's build time
limit=${2:-600}
only=("${@:3}")
fast="$build/quadseek"
plain="$build/reference/quadseek_reference"
gen="$build/bench/make_workload"
floors="$build/bench/bench_floors"
for b in "$fast" "$plain" "$gen" "$floors"; do [[ -x $b ]] || { echo "missing $b: build first" >&2; exit 2; }; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The workloads (their generator arguments, or the photograph's preparation) and the algorithms'
# names are bench/quadseek_runs.py's; here: name | algorithms | fast (the fast path alone).
workloads=(
  "bow|0 1 3"
  "absent|0 1 3"
  "grid|0 1 3"
  "dense|1 3"
  "small|2"
  "side1000|0 1 3|fast"
  "side4000|0 1 3|fast"
  "side10000|0 1 3|fast"
  "keypoints|0 1 3|fast"
  "photo|0 1 3|fast"
)
runs() { /usr/bin/python3 -c "import sys; sys.path.insert(0, 'bench'); import quadseek_runs; $1" "${@:2}"; }
listed=$(runs 'print(*quadseek_runs.algorithm_names(sys.argv[1]).values(), sep="\n")' "$buildDir")
mapfile -t names <<<"$listed"
addNs=$("$floors" add | awk '{print $2}')
echo "one in-order addition: $addNs ns"

# Runs one binary; prints "line|wall ms" or "timeout".
run() {
  local bin=$1 a=$2 d=$3 t0 t1 line
  t0=$(date +%s%N)
  if ! line=$(timeout "$limit" "$bin" -a "$a" -k 1 -c "$d/clusters.txt" -f "$d/features.txt" -h "$d/hist.txt"); then
    [[ -n $line ]] || { echo "timeout"; return; }
  fi
  t1=$(date +%s%N)
  echo "$line|$(( (t1 - t0) / 1000000 ))"
}
field() { echo "$1" | awk -F', ' -v n="$2" '{print $n}'; }

printf '\n| workload | algorithm | result (fast) | same | fast ms | plain ms | time ratio | fast MiB | plain MiB | memory ratio | unit | fast per unit | plain per unit |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|---|---|\n'
for w in "${workloads[@]}"; do
  IFS='|' read -r name algs fastOnly <<<"$w"
  if [[ ${#only[@]} -gt 0 && ! " ${only[*]} " =~ " $name " ]]; then continue; fi
  d="$work/$name"
  # "photo" needs what tools/setup.sh installs (scikit-image's astronaut, OpenCV's SIFT).
  runs 'quadseek_runs.make_workload(*sys.argv[1:])' "$buildDir" "$name" "$d"
  read -r _ active _ bins _ _ build _ < <("$floors" bins "$d/clusters.txt" "$d/features.txt" "$d/hist.txt" 1)
  if [[ $name == dense ]]; then
    "$floors" essrate "$d/clusters.txt" "$d/features.txt" "$d/hist.txt" 1 20000 | sed 's/^/|   | ESS first iterations | /; s/$/ |/'
  fi
  for a in $algs; do
    f=$(run "$fast" "$a" "$d")
    if [[ $fastOnly == fast ]]; then p=timeout; else p=$(run "$plain" "$a" "$d"); fi
    fl=${f%|*}; pl=${p%|*}
    fms=$(field "$fl" 3); fmib=$(field "$fl" 4); count=$(field "$fl" 5)
    case $a in
      0) unit=iteration; units=$count ;;
      1) unit=bestSpan; units=$(( 2 * count )) ;;
      2) unit=pair; units=$count ;;
      3) unit=bestSpan; units=$(( 2 * count + 2 )) ;;
    esac
    [[ $units -gt 0 ]] || units=1
    fper=$(awk -v t="$fms" -v n="$units" 'BEGIN{printf "%.2f us", 1000*t/n}')
    if [[ $p == timeout ]]; then
      same="-"; pms="> ${limit}000"; pmib="-"; tr="-"; mr="-"; pper="-"
      [[ $fastOnly == fast ]] && pms="not run"
    else
      pms=$(field "$pl" 3); pmib=$(field "$pl" 4)
      [[ "$(field "$fl" 1), $(field "$fl" 2), $(field "$fl" 5)" == "$(field "$pl" 1), $(field "$pl" 2), $(field "$pl" 5)" ]] && same=yes || same=NO
      tr=$(awk -v a="$pms" -v b="$fms" 'BEGIN{printf "%.1fx", a/(b>0?b:0.001)}')
      mr=$(awk -v a="$fmib" -v b="$pmib" 'BEGIN{printf "%.2f%%", 100*a/b}')
      pper=$(awk -v t="$pms" -v n="$units" 'BEGIN{printf "%.2f us", 1000*t/n}')
    fi
    printf '| %s | %s | %s, %s, %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$name" "${names[$a]}" \
      "$(field "$fl" 1)" "$(field "$fl" 2)" "$count" "$same" "$fms" "$pms" "$tr" "$fmib" "$pmib" "$mr" "$unit" "$fper" "$pper"
    if [[ $a == 0 ]]; then
      # The search loop alone, warm, in-process, over grids built once: per iteration.
      read -r _ _ _ _ _ _ _ _ _ _ _ loop _ < <("$floors" ess "$d/clusters.txt" "$d/features.txt" "$d/hist.txt" 1)
      awk -v loop="$loop" -v b="$build" -v k="$active" -v all="$bins" -v add="$addNs" 'BEGIN{
        floor = 2*k*add/1000;
        printf "|   | ESS floor | %d of %d bins contribute: two sums %.2f us | | build %.2f ms | | | | | | loop per iteration | %.2f us (%.1fx floor) | |\n", k, all, floor, b, loop, loop/floor }'
    fi
  done
done

echo
runs 'quadseek_runs.make_workload(*sys.argv[1:])' "$buildDir" dense "$work/read"
for f in clusters features hist; do "$floors" read "$work/read/$f.txt"; done
