#!/usr/bin/env bash
# Wall time of a simulated day of corvale: the day scenario (tests/corvale/bench/day.yaml,
# 24 hours from 11:00:00, awake about half of the time), run RUNS times (default 3) as a user
# runs it. Prints each run's wall time, simulated time and fraction asleep from its report, and
# the median wall time.
#
#   tests/corvale/bench/day_bench.sh [RUNS] [path/to/bin/corvale]
set -euo pipefail
runs="${1:-3}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
image="${2:-$root/build/host/bin/corvale}"
image="$(cd "$(dirname "$image")" && pwd)/$(basename "$image")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The first number after "NAME": in the report (the sleep section's is its only "fraction").
field() { grep -o "\"$1\": *[0-9.e+-]*" "$work/r.json" | head -1 | sed 's/.*: *//'; }

walls=()
for ((i = 1; i <= runs; i++)); do
  (cd "$work" && "$image" --scenario "$here/day.yaml" --report r.json 2>/dev/null)
  wall="$(printf '%.2f' "$(field wall_time_s)")"
  sim="$(printf '%.0f' "$(field sim_time_s)")"
  asleep="$(printf '%.3f' "$(field fraction)")"
  walls+=("$wall")
  echo "run $i: wall $wall s, simulated $sim s, asleep $asleep of the time"
done
median="$(printf '%s\n' "${walls[@]}" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')"
echo "median wall time: $median s (the goal: ./kestrel bench corvale-day)"
