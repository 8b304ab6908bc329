#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while.
# Usage: scripts/fuzz.sh [seconds per target, default 60]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
APT_PACKAGES+=(clang libclang-rt-14-dev)
setup
seconds="${1:-60}"
log "Building the fuzz targets in $BUILD-fuzz"
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD-fuzz" -G Ninja -DQORV3_BUILD_FUZZ=ON -DQORV3_BUILD_TESTS=OFF \
  -DQORV3_BUILD_TOOLS=OFF -DQORV3_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$BUILD-fuzz" -j "$(nproc)"
for target in "$BUILD-fuzz"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  log "$(basename "$target"): ${seconds} s"
  corpus="$BUILD-fuzz/corpus/$(basename "$target")"
  mkdir -p "$corpus"
  "$target" -max_total_time="$seconds" -max_len=1500 -print_final_stats=1 "$corpus" 2>&1 | tail -n 3
done
