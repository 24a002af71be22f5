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

walls=()
for ((i = 1; i <= runs; i++)); do
  (cd "$work" && "$image" --scenario "$here/day.yaml" --report r.json 2>/dev/null)
  read -r wall sim asleep < <(python3 -c "
import json
r = json.load(open('$work/r.json'))
print('%.2f %.0f %.3f' % (r['wall_time_s'], r['sim_time_s'], r['sleep']['fraction']))")
  walls+=("$wall")
  echo "run $i: wall $wall s, simulated $sim s, asleep $asleep of the time"
done
median="$(printf '%s\n' "${walls[@]}" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')"
echo "median wall time: $median s (goal: at most 10 s)"
