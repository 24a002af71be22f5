#!/usr/bin/env bash
# Wall time of a whole game of hopwick: the default scenario (1 s of menu, the 60-second game,
# 4 s on to the game-over checks; 65.1 s of simulated time), run RUNS times (default 5) as a
# user runs it. Prints each run's wall and simulated time from its report and the median.
#
#   tests/hopwick/bench/game_bench.sh [RUNS] [path/to/bin/hopwick]
set -euo pipefail
runs="${1:-5}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
image="${2:-$root/build/host/bin/hopwick}"
image="$(cd "$(dirname "$image")" && pwd)/$(basename "$image")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

field() { grep -o "\"$1\": *[0-9.e+-]*" "$work/r.json" | head -1 | sed 's/.*: *//'; }

walls=()
for ((i = 1; i <= runs; i++)); do
  (cd "$work" && "$image" --report r.json 2>/dev/null)
  wall="$(printf '%.3f' "$(field wall_time_s)")"
  walls+=("$wall")
  echo "run $i: wall $wall s, simulated $(field sim_time_s) s"
done
median="$(printf '%s\n' "${walls[@]}" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')"
echo "median wall time: $median s (the goal: ./kestrel bench hopwick)"
