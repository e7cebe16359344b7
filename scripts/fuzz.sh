#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 19 and runs each for a bounded time:
#   scripts/fuzz.sh [SECONDS]   (per target; default 60)
#   date_text    the date parser: the fixed-position path agrees with the
#                full scan, and what parses formats back to itself
#   record_data  the pickled form of records: what reads holds valid fields
#                only, and writes back to the same values
# New inputs go to working corpora under build/fuzz/, seeded from
# fuzz/corpus/<target>; a crash leaves its input under build/fuzz/ and fails
# the run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
seconds=${1:-60}

ensure_debs clang-19 libclang-rt-19-dev
flags=(-std=c++23 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -Isrc -Iinclude)
core=(src/core/fatal_error.cc)

build_and_run() {
  local target=$1
  shift
  mkdir -p "build/fuzz/$target"
  clang++-19 "${flags[@]}" "fuzz/${target}_fuzzer.cc" "${core[@]}" "$@" -o "build/fuzz/${target}_fuzzer"
  local options=(-max_total_time="$seconds" -artifact_prefix=build/fuzz/ -print_final_stats=1)
  [ -f "fuzz/$target.dict" ] && options+=(-dict="fuzz/$target.dict")
  "build/fuzz/${target}_fuzzer" "${options[@]}" "build/fuzz/$target" "fuzz/corpus/$target"
}

build_and_run date_text src/core/date_text_parsing.cc src/core/date_text_formatting.cc
build_and_run record_data src/core/record_codec.cc src/core/shortest_decimal.cc
