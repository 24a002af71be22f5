#!/usr/bin/env bash
# Records every output of the images' default scenarios, natively and as the chip's ELF, into a
# folder, so that a change to the board or the firmware can be compared byte for byte against the
# outputs recorded before it:
#
#   tests/tools/record_outputs.sh before          # on the tree before the change
#   tests/tools/record_outputs.sh after           # after each step
#   diff -r before after && echo identical
#
# Per image and mode: the report without its wall_time_s line, every screenshot the scenario
# takes and one at the end, a VCD of every port pin, and ventaro's serial transcript. corvale also
# runs the first hour of its day benchmark. Runs go in parallel; the images come from
# build/host/bin (or KESTREL_BUILD_DIR/bin).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bin="${KESTREL_BUILD_DIR:-$root/build/host}/bin"
[ $# -eq 1 ] || { echo "usage: $0 OUTPUT_FOLDER" >&2; exit 2; }
mkdir -p "$1"
out="$(cd "$1" && pwd)"
pins="RA0,RA1,RA2,RA3,RA4,RB0,RB1,RB2,RB3,RB4,RB5,RB7,RB8,RB9,RB10,RB11,RB13,RB14,RB15"

# record NAME IMAGE [image options...]: one run in out/NAME.
record() {
  local name="$1" image="$2"
  shift 2
  local dir="$out/$name"
  rm -rf "$dir"
  mkdir -p "$dir"
  local status=0
  local serial=()
  [ "$image" = ventaro ] && serial=(--serial serial.txt)  # the one board with a serial port
  (cd "$dir" && "$bin/$image" "$@" --report report.full.json --vcd pins.vcd --trace "$pins" \
      "${serial[@]}" --screenshot end.png >stdout.txt 2>stderr.txt) || status=$?
  echo "$status" >"$dir/exit"
  grep -v '"wall_time_s"' "$dir/report.full.json" >"$dir/report.json" 2>/dev/null || true
  rm -f "$dir/report.full.json"
  # The closing line carries the wall time too.
  sed -i -E 's/[0-9.]+ s of wall time/N s of wall time/; s/in [0-9.]+ s wall/in N s wall/' "$dir/stderr.txt"
  echo "$name: exit $status"
}

pids=()
for image in ventaro hopwick corvale; do
  record "$image" "$image" --scenario "$root/scenarios/$image.yaml" & pids+=($!)
  record "$image-elf" "$image" --scenario "$root/scenarios/$image.yaml" --elf & pids+=($!)
done
record corvale-hour corvale --scenario "$root/tests/corvale/bench/day.yaml" --for 1h & pids+=($!)
record corvale-hour-elf corvale --scenario "$root/tests/corvale/bench/day.yaml" --for 1h --elf & pids+=($!)
for pid in "${pids[@]}"; do wait "$pid"; done
