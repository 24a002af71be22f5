#!/usr/bin/env bash
# Fuzzes the serial terminal's line reader, the scenario loader and the ELF reader, each for a
# bounded time.
#
#   fuzz/run.sh [SECONDS [TARGET...]]     default 60 seconds for each of every target
#
# TARGET is line_reader, scenario or elf. Builds fuzz/ with clang-14 and libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer (in $KESTREL_FUZZ_BUILD_DIR, default
# build/fuzz), then runs each target on a corpus of its own (corpus/TARGET in the build folder)
# that starts from its seeds: fuzz/seeds/ for the line reader, the scenarios of scenarios/ and
# tests/ for the loader, the chip build's images and the emulator tests' programs for the ELF
# reader (those it finds). Exits non-zero when a target finds a fault; the input that shows it is
# left in the build folder as crash-* (or leak-*, oom-*, timeout-*).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KESTREL_FUZZ_BUILD_DIR:-$ROOT/build/fuzz}"
RUN_SECONDS="${1:-60}"
[ $# -gt 0 ] && shift
TARGETS=("$@")
[ ${#TARGETS[@]} -eq 0 ] && TARGETS=(line_reader scenario elf)

case "$RUN_SECONDS" in
  '' | *[!0-9]*) echo "fuzz/run.sh: SECONDS must be a whole number, got '$RUN_SECONDS'" >&2; exit 2 ;;
esac
for target in "${TARGETS[@]}"; do
  case "$target" in
    line_reader | scenario | elf) ;;
    *) echo "fuzz/run.sh: unknown target '$target' (line_reader, scenario, elf)" >&2; exit 2 ;;
  esac
done
for tool in clang++-14 cmake ninja; do
  command -v "$tool" >/dev/null || { echo "fuzz/run.sh: $tool is missing (Debian: clang-14 libclang-rt-14-dev cmake ninja-build)" >&2; exit 2; }
done

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ROOT/fuzz" -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
fi
cmake --build "$BUILD" >/dev/null
cd "$BUILD"

# The loader's seeds: every scenario of the tree, behind the byte that picks its board.
scenario_seeds() {
  rm -rf seeds/scenario
  mkdir -p seeds/scenario
  local file pick n=0
  for file in "$ROOT"/scenarios/*.yaml "$ROOT"/scenarios/*/*.yaml "$ROOT"/tests/*/scenarios/*.yaml \
              "$ROOT"/tests/*/bench/*.yaml; do
    [ -f "$file" ] || continue
    case "$file" in
      *hopwick*) pick=h ;;
      *corvale*) pick=c ;;
      *) pick=v ;;
    esac
    n=$((n + 1))
    { printf '%s' "$pick"; cat "$file"; } >"seeds/scenario/$n-$(basename "$file")"
  done
}

# The ELF reader's seeds: the chip's images and the emulator tests' programs, where built.
elf_seeds() {
  rm -rf seeds/elf
  mkdir -p seeds/elf
  local chip="${KESTREL_CHIP_BUILD_DIR:-$ROOT/build/chip}/images"
  local programs="${KESTREL_BUILD_DIR:-$ROOT/build/host}/tests/emulator/programs"
  local file
  for file in "$chip"/*.elf "$chip"/*.o "$programs"/*.elf; do
    [ -f "$file" ] && cp "$file" seeds/elf/
  done
  if [ -z "$(ls seeds/elf)" ]; then
    echo "fuzz/run.sh: no ELF seeds (./kestrel target builds the chip's images); starting from nothing" >&2
  fi
}

status=0
for target in "${TARGETS[@]}"; do
  mkdir -p "corpus/$target"
  case "$target" in
    line_reader)
      seeds="$ROOT/fuzz/seeds"
      options=(-max_len=512 -timeout=20)
      ;;
    scenario)
      scenario_seeds
      seeds=seeds/scenario
      options=(-max_len=16384 -timeout=20)
      ;;
    elf)
      elf_seeds
      seeds=seeds/elf
      # A header that makes the reader ask for far more than an image holds is a finding.
      options=(-max_len=262144 -timeout=20 -malloc_limit_mb=64)
      ;;
  esac
  echo "fuzz/run.sh: $target for ${RUN_SECONDS} s" >&2
  "./${target}_fuzz" -max_total_time="$RUN_SECONDS" "${options[@]}" -print_final_stats=1 \
    "corpus/$target" "$seeds" || status=$?
  [ $status -eq 0 ] || break
done
exit $status
