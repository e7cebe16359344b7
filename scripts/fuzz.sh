#!/usr/bin/env bash
# Builds the date parser's libFuzzer target with clang 19 and runs it for a
# bounded time: scripts/fuzz.sh [SECONDS] (default 60). New inputs go to a
# working corpus under build/, seeded from fuzz/corpus; a crash leaves its
# input under build/fuzz/ and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
seconds=${1:-60}

ensure_debs clang-19 libclang-rt-19-dev
mkdir -p build/fuzz/corpus
clang++-19 -std=c++23 -O1 -g -fsanitize=fuzzer,address,undefined \
  -fno-sanitize-recover=undefined -Isrc -Iinclude \
  fuzz/date_text_fuzzer.cc src/core/date_text_parsing.cc \
  src/core/date_text_formatting.cc src/core/fatal_error.cc -o build/fuzz/date_text_fuzzer
build/fuzz/date_text_fuzzer -max_total_time="$seconds" -dict=fuzz/date_text.dict \
  -artifact_prefix=build/fuzz/ -print_final_stats=1 \
  build/fuzz/corpus fuzz/corpus
