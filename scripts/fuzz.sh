#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for a while, starting from its
# committed seeds (fuzz/corpus/<target>) and its dictionary (fuzz/<target>.dict).
# New inputs go to $BUILD-fuzz/corpus/<target>, findings to
# $BUILD-fuzz/artifacts/; any finding fails the script.
# Usage: scripts/fuzz.sh [seconds per target, default 60] [target ...]
# FUZZ_RUNS=N stops each target after N executions if that comes first (the
# long runs: FUZZ_RUNS=10000000 scripts/fuzz.sh 1800 fuzz_qorsim_reg);
# FUZZ_SEED=N fixes libFuzzer's random seed.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
APT_PACKAGES+=(clang libclang-rt-14-dev)
setup
seconds="${1:-60}"
shift || true
log "Building the fuzz targets in $BUILD-fuzz"
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD-fuzz" -G Ninja -DQORV3_BUILD_FUZZ=ON -DQORV3_BUILD_TESTS=OFF \
  -DQORV3_BUILD_TOOLS=OFF -DQORV3_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$BUILD-fuzz" -j "$(nproc)"
mkdir -p "$BUILD-fuzz/artifacts"
failed=()
for target in "$BUILD-fuzz"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name="$(basename "$target")"
  if [ "$#" -gt 0 ] && [[ ! " $* " == *" $name "* ]]; then continue; fi
  log "$name: ${seconds} s"
  work="$BUILD-fuzz/corpus/$name"
  mkdir -p "$work"
  args=(-max_total_time="$seconds" -max_len=1500 -print_final_stats=1 -artifact_prefix="$BUILD-fuzz/artifacts/$name-")
  [ -n "${FUZZ_RUNS:-}" ] && args+=(-runs="$FUZZ_RUNS")
  [ -n "${FUZZ_SEED:-}" ] && args+=(-seed="$FUZZ_SEED")
  [ -f "$ROOT/fuzz/$name.dict" ] && args+=(-dict="$ROOT/fuzz/$name.dict")
  dirs=("$work")
  [ -d "$ROOT/fuzz/corpus/$name" ] && dirs+=("$ROOT/fuzz/corpus/$name")
  if ! "$target" "${args[@]}" "${dirs[@]}" >"$BUILD-fuzz/$name.log" 2>&1; then
    failed+=("$name")
    grep -E "ERROR|SUMMARY|runtime error|Test unit written" "$BUILD-fuzz/$name.log" || tail -n 20 "$BUILD-fuzz/$name.log"
  fi
  grep -E "DONE|stat::number_of_executed_units|stat::average_exec_per_sec" "$BUILD-fuzz/$name.log" || true
done
if [ "${#failed[@]}" -gt 0 ]; then
  log "Findings in: ${failed[*]} (inputs in $BUILD-fuzz/artifacts)"
  exit 1
fi
