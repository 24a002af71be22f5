#!/usr/bin/env bash
# The speed figures of the board, each against its goal: the images' scenarios natively and as
# chip images under emulation, and one tft_fillScreen. Each run is made RUNS times; a figure is
# the median of the runs, taken from the run's report (`sim_time_s` and `wall_time_s`, which
# times the run alone, not the process's start) or, for the fill, from panel_bench's own line.
#
# With --vs, every run is made alternately by the other build and by this one, RUNS pairs (the
# order swapped from pair to pair), so that both see the same moments of a shared machine; the ratio is the median of the pairs'
# wall-time ratios (this / other: below 1 is faster).
#
#   tests/tools/bench.sh --bin DIR --images DIR [--vs-bin DIR --vs-images DIR] [--runs N] [RUN...]
#   tests/tools/bench.sh --arguments-only [--runs N] [RUN...]
#
# RUN names one of the runs below (default: all of them). --arguments-only checks the options and
# the runs' names and exits (so that ./kestrel bench refuses them before it builds). Exit 2 on bad
# input.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# name | image | what the figure is | goal | the image's options (scenario paths from the tree)
RUNS_TABLE=(
  "ventaro|ventaro|rate|300|--scenario scenarios/ventaro.yaml"
  "ventaro-minute|ventaro|rate|300|--scenario tests/ventaro/bench/minute.yaml --for 60s"
  "hopwick|hopwick|wall|0.15|--scenario scenarios/hopwick.yaml"
  "corvale-day|corvale|wall|8|--scenario tests/corvale/bench/day.yaml"
  "fill|panel_bench|fill|3|20"
  "ventaro-elf|ventaro|rate|40|--elf @ --scenario scenarios/ventaro.yaml"
  "hopwick-elf|hopwick|rate|150|--elf @ --scenario scenarios/hopwick.yaml"
  "corvale-elf-hour|corvale|rate|1500|--elf @ --scenario tests/corvale/bench/day.yaml --for 1h"
)

run_names() { local r; for r in "${RUNS_TABLE[@]}"; do printf '%s\n' "${r%%|*}"; done | paste -sd' '; }

die() {
  echo "bench: $*" >&2
  exit 2
}

usage() {
  echo "usage: tests/tools/bench.sh --bin DIR --images DIR [--vs-bin DIR --vs-images DIR] [--runs N] [RUN...]" >&2
  echo "runs: $(run_names)" >&2
  exit 2
}

bin="" images="" vs_bin="" vs_images="" runs=5 chosen=() arguments_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --bin | --images | --vs-bin | --vs-images | --runs)
      [ $# -ge 2 ] || die "$1 needs a value"
      case "$1" in
        --bin) bin="$2" ;;
        --images) images="$2" ;;
        --vs-bin) vs_bin="$2" ;;
        --vs-images) vs_images="$2" ;;
        --runs) runs="$2" ;;
      esac
      shift 2
      ;;
    --arguments-only)
      arguments_only=1
      shift
      ;;
    -h | --help) usage ;;
    -*) die "unknown option '$1' (known: --bin --images --vs-bin --vs-images --runs)" ;;
    *)
      chosen+=("$1")
      shift
      ;;
  esac
done
[[ "$runs" =~ ^[1-9][0-9]{0,2}$ ]] || die "--runs '$runs': a whole number from 1 to 999"
if { [ -n "$vs_bin" ] && [ -z "$vs_images" ]; } || { [ -z "$vs_bin" ] && [ -n "$vs_images" ]; }; then
  die "--vs-bin and --vs-images go together"
fi

selected=()
if [ ${#chosen[@]} -eq 0 ]; then
  selected=("${RUNS_TABLE[@]}")
else
  for name in "${chosen[@]}"; do
    found=""
    for r in "${RUNS_TABLE[@]}"; do [ "${r%%|*}" = "$name" ] && found="$r"; done
    [ -n "$found" ] || die "unknown run '$name' (known: $(run_names))"
    selected+=("$found")
  done
fi

[ $arguments_only -eq 1 ] && exit 0
[ -n "$bin" ] && [ -n "$images" ] || usage

# Absolute paths: the runs are made from a scratch folder.
absolute() { (cd "$1" 2>/dev/null && pwd) || die "$2 '$1': no such folder"; }
bin="$(absolute "$bin" --bin)"
images="$(absolute "$images" --images)"
if [ -n "$vs_bin" ]; then
  vs_bin="$(absolute "$vs_bin" --vs-bin)"
  vs_images="$(absolute "$vs_images" --vs-images)"
fi

# Every program and chip image the chosen runs need, before the first run.
for r in "${selected[@]}"; do
  IFS='|' read -r _ image _ _ options <<<"$r"
  for b in "$bin" ${vs_bin:+"$vs_bin"}; do [ -x "$b/$image" ] || die "$b/$image: not built"; done
  if [[ " $options " == *" @ "* ]]; then
    for d in "$images" ${vs_images:+"$vs_images"}; do [ -f "$d/$image.elf" ] || die "$d/$image.elf: not built"; done
  fi
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# One run by the build in BIN/IMAGES: sets wall (seconds) and sim (simulated seconds). Runs are
# made in the scratch folder, so that files a scenario writes (its screenshots) land there.
wall=0 sim=0
one_run() {  # bin images image kind options
  local b="$1" imgs="$2" image="$3" kind="$4" options="$5"
  local exe="$b/$image"
  if [ "$kind" = fill ]; then
    local line
    line="$("$exe" $options | grep 'board wall time')" || die "$exe: prints no 'board wall time' line"
    wall="$(awk '{ print $4 / 1000 }' <<<"$line")"
    sim=0
    return
  fi
  local args=() word
  for word in $options; do
    case "$word" in
      @) args+=("$imgs/$image.elf") ;;
      *.yaml) args+=("$root/$word") ;;
      *) args+=("$word") ;;
    esac
  done
  (cd "$work" && "$exe" "${args[@]}" --report r.json >/dev/null 2>err) ||
    die "$exe ${args[*]}: failed: $(tail -1 "$work/err")"
  wall="$(jq -r .wall_time_s "$work/r.json")"
  sim="$(jq -r .sim_time_s "$work/r.json")"
}

median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

# The figure of a wall time: simulated seconds per wall second, seconds, or milliseconds a fill.
figure() {  # kind wall sim
  case "$1" in
    rate) awk -v w="$2" -v s="$3" 'BEGIN { printf "%.0f", s / w }' ;;
    wall) awk -v w="$2" 'BEGIN { printf "%.3f s", w }' ;;
    fill) awk -v w="$2" 'BEGIN { printf "%.2f ms", w * 1000 }' ;;
  esac
}
goal_text() {  # kind goal
  case "$1" in
    rate) echo ">= $2" ;;
    wall) echo "<= $2 s" ;;
    fill) echo "<= $2 ms" ;;
  esac
}

echo "$runs run(s) each$([ -n "$vs_bin" ] && echo ", alternating with $vs_bin"); $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs"
if [ -n "$vs_bin" ]; then
  printf '%-18s %-10s %-12s %-12s %-8s %s\n' run goal this other ratio "this: fastest"
else
  printf '%-18s %-10s %-12s %s\n' run goal median fastest
fi
for r in "${selected[@]}"; do
  IFS='|' read -r name image kind goal options <<<"$r"
  : >"$work/this" && : >"$work/other" && : >"$work/ratios"
  for ((i = 0; i < runs; i++)); do
    # Which build goes first swaps from pair to pair: the second run of a pair is often the
    # faster (caches, the CPU's clock), and it must favour neither.
    if [ -n "$vs_bin" ] && [ $((i % 2)) -eq 0 ]; then
      one_run "$vs_bin" "$vs_images" "$image" "$kind" "$options"
      other_wall="$wall"
    fi
    one_run "$bin" "$images" "$image" "$kind" "$options"
    this_wall="$wall"
    if [ -n "$vs_bin" ] && [ $((i % 2)) -eq 1 ]; then
      one_run "$vs_bin" "$vs_images" "$image" "$kind" "$options"
      other_wall="$wall"
    fi
    echo "$this_wall" >>"$work/this"
    if [ -n "$vs_bin" ]; then
      echo "$other_wall" >>"$work/other"
      awk -v a="$this_wall" -v b="$other_wall" 'BEGIN { print a / b }' >>"$work/ratios"
    fi
  done
  this="$(figure "$kind" "$(median <"$work/this")" "$sim")"
  fastest="$(figure "$kind" "$(sort -g "$work/this" | head -1)" "$sim")"
  if [ -n "$vs_bin" ]; then
    other="$(figure "$kind" "$(median <"$work/other")" "$sim")"
    printf '%-18s %-10s %-12s %-12s %-8.2f %s\n' "$name" "$(goal_text "$kind" "$goal")" "$this" "$other" \
      "$(median <"$work/ratios")" "$fastest"
  else
    printf '%-18s %-10s %-12s %s\n' "$name" "$(goal_text "$kind" "$goal")" "$this" "$fastest"
  fi
done
