#!/usr/bin/env bash
# The most memory long runs take, as a user runs them: each image's executable under
# /usr/bin/time -v (Debian's time), its "Maximum resident set size" printed in MB.
#
#   tests/runner/bench/long_runs.sh [path/to/build/host/bin]
#
#   corvale   24 h: the day of tests/corvale/bench/day.yaml, with the report
#   ventaro   1 h of the fan at its drive, with --vcd of RB7 (the PWM) and RB13 (the tachometer)
#   hopwick   10 min of games played by touches at places and times drawn from a fixed seed
#
# The goal is each under 64 MB. The dump of the ventaro run (about 900 MB) and the other outputs
# go to a folder of their own that is removed at the end.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
bin="$(cd "${1:-$root/build/host/bin}" && pwd)"
[ -x /usr/bin/time ] || { echo "long_runs.sh: /usr/bin/time is missing (Debian: time)" >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# hopwick's touches: a press of 50 to 300 ms somewhere on the screen, then 200 to 1500 ms off
# the glass, until 10 minutes have passed; the numbers come from a linear congruential
# generator with a fixed seed, so every run plays the same games.
seed=12345
next() { seed=$(((seed * 1103515245 + 12345) % 2147483648)); echo $((seed / 65536 % $1)); }
{
  echo "- delay: 1s"
  total=1000
  while [ "$total" -lt 600000 ]; do
    x=$(next 320); y=$(next 240); press=$((50 + $(next 251))); off=$((200 + $(next 1301)))
    echo "- touch: {x: $x, y: $y, duration: ${press}ms}"
    echo "- delay: ${off}ms"
    total=$((total + press + off))
  done
} >"$work/touches.yaml"
echo "- delay: 1h" >"$work/hour.yaml"

# measure NAME IMAGE ARGS...: one run; prints its maximum resident memory and how it ended.
measure() {
  local name="$1" image="$2"
  shift 2
  (cd "$work" && /usr/bin/time -v "$bin/$image" "$@" 2>"$work/$name.err" >/dev/null) || true
  local kb summary
  kb="$(grep 'Maximum resident set size' "$work/$name.err" | awk '{print $NF}')"
  summary="$(grep "^$image: " "$work/$name.err" | tail -1)"
  awk -v name="$name" -v kb="$kb" -v summary="$summary" 'BEGIN { printf "%-8s %6.1f MB   %s\n", name, kb / 1024, summary }'
}

measure corvale corvale --scenario "$root/tests/corvale/bench/day.yaml" --report r.json
measure ventaro ventaro --scenario "$work/hour.yaml" --vcd "$work/d.vcd" --trace RB7,RB13 --report r.json
measure hopwick hopwick --scenario "$work/touches.yaml" --report r.json
