#!/usr/bin/env bash
# Fuzzes the serial terminal's line reader for a bounded time.
#
#   fuzz/run.sh [SECONDS]      default 60
#
# Builds fuzz/ with clang-14 and libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer
# (in $KESTREL_FUZZ_BUILD_DIR, default build/fuzz), then runs the target on a corpus that starts
# from fuzz/seeds/ and grows in the build folder. Exits non-zero when the target finds a fault;
# the input that shows it is left in the build folder as crash-*.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KESTREL_FUZZ_BUILD_DIR:-$ROOT/build/fuzz}"
RUN_SECONDS="${1:-60}"

case "$RUN_SECONDS" in
  '' | *[!0-9]*) echo "fuzz/run.sh: SECONDS must be a whole number, got '$RUN_SECONDS'" >&2; exit 2 ;;
esac
for tool in clang++-14 cmake ninja; do
  command -v "$tool" >/dev/null || { echo "fuzz/run.sh: $tool is missing (Debian: clang-14 libclang-rt-14-dev cmake ninja-build)" >&2; exit 2; }
done

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ROOT/fuzz" -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
fi
cmake --build "$BUILD" >/dev/null

mkdir -p "$BUILD/corpus"
cd "$BUILD"
exec ./line_reader_fuzz -max_total_time="$RUN_SECONDS" -max_len=512 -timeout=20 \
  -print_final_stats=1 corpus "$ROOT/fuzz/seeds"
