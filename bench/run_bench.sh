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
limit=${2:-600}
only=("${@:3}")
fast="$build/quadseek"
plain="$build/reference/quadseek_reference"
gen="$build/bench/make_workload"
floors="$build/bench/bench_floors"
for b in "$fast" "$plain" "$gen" "$floors"; do [[ -x $b ]] || { echo "missing $b: build first" >&2; exit 2; }; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name | generator arguments | algorithms
workloads=(
  "bow|--seed 1 --width 640 --height 480 --points 3000 --bins 1000|0 1 3"
  "absent|--seed 1 --width 640 --height 480 --points 3000 --bins 1000 --absent|0 1 3"
  "grid|--seed 2 --width 1024 --height 768 --grid 4 --bins 1000|0 1 3"
  "dense|--seed 3 --width 2000 --height 2000 --points 200000 --bins 200|1 3"
  "small|--seed 4 --width 160 --height 120 --points 1000 --bins 500|2"
  "side1000|--seed 1 --width 1000 --height 1000 --points 10000 --bins 200 --object-side 3 --noise 0|0 1 3|fast"
  "side4000|--seed 1 --width 4000 --height 4000 --points 160000 --bins 200 --object-side 3 --noise 0|0 1 3|fast"
  "side10000|--seed 1 --width 10000 --height 10000 --points 1000000 --bins 200 --object-side 3 --noise 0|0 1 3|fast"
  "keypoints|--seed 8 --width 4000 --height 3000 --points 60000 --bins 1000|0 1 3|fast"
  "photo|prepare|0 1 3|fast"
)
names=(ESS ARCS Exhaustive I-ESS)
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
  IFS='|' read -r name args algs fastOnly <<<"$w"
  if [[ ${#only[@]} -gt 0 && ! " ${only[*]} " =~ " $name " ]]; then continue; fi
  d="$work/$name"; mkdir -p "$d"
  if [[ $args == prepare ]]; then
    # scikit-image's astronaut at full size, dense SIFT every 2 pixels, a 64-word codebook, the face
    # as the training box (as bench/quadseek_runs.py's "photo"; tools/setup.sh installs what it needs).
    data=$(/usr/bin/python3 -c 'import os, skimage.data; print(os.path.dirname(skimage.data.__file__))')
    /usr/bin/python3 tools/quadseek_prepare.py example --codebook "$d/codebook.npz" -o "$d" -k 64 --seed 1 \
      --train "$data/astronaut.png" 173,29,288,160 --search "$data/astronaut.png" --max-side 0 --dense 2 >/dev/null 2>&1
  else
    # shellcheck disable=SC2086
    "$gen" --out "$d" $args >/dev/null
  fi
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
"$gen" --out "$work" --seed 3 --width 2000 --height 2000 --points 200000 --bins 200 >/dev/null
for f in clusters features hist; do "$floors" read "$work/$f.txt"; done
