#!/usr/bin/env bash
# Runs every test on a fresh machine: the layering check, the C++ unit tests
# (under AddressSanitizer and UndefinedBehaviorSanitizer), a bounded fuzzing
# run of the date parser (MORVA_FUZZ_SECONDS, default 60), pytest with
# stubtest on CPython 3.12 and 3.13, and pytest again on a build under both
# sanitizers.
# Installs what it needs: Debian packages with apt-get, pip packages into the
# virtual environments under .venv/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

ensure_debs g++ libgtest-dev clang-19 libclang-rt-19-dev

section() { printf '\n==== %s\n' "$*"; }

# Tools (cmake, ninja) and the build for both the unit tests and the tour.
make_venv .venv/py3.12 3.12
.venv/py3.12/bin/python -m pip install -q "cmake>=3.25" ninja
export PATH="$PWD/.venv/py3.12/bin:$PATH"

section "layers: every include points down"
.venv/py3.12/bin/python scripts/check_layers.py

section "C++ unit tests (under AddressSanitizer and UndefinedBehaviorSanitizer)"
cmake -S . -B build/core-tests -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMORVA_BUILD_EXTENSION=OFF -DMORVA_BUILD_TESTS=ON -DMORVA_SANITIZE=ON >/dev/null
cmake --build build/core-tests
ctest --test-dir build/core-tests --output-on-failure

section "fuzzing the date parser"
scripts/fuzz.sh "${MORVA_FUZZ_SECONDS:-60}"

for version in 3.12 3.13; do
  section "pytest on CPython $version"
  venv=.venv/py$version
  make_venv "$venv" "$version"
  "$venv/bin/python" -m pip install -q ".[test]"
  "$venv/bin/python" -m mypy.stubtest morva morva_records
  "$venv/bin/python" -m pytest -q
done

section "pytest under AddressSanitizer and UndefinedBehaviorSanitizer (CPython 3.12)"
venv=.venv/asan
make_venv "$venv" 3.12
"$venv/bin/python" -m pip install -q ".[test]" \
  -C cmake.build-type=Debug -C cmake.define.MORVA_SANITIZE=ON -C build-dir=build/asan
MORVA_NATIVE_CXXFLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -g" \
  LD_PRELOAD="$(g++ -print-file-name=libasan.so)" \
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  PYTHONMALLOC=malloc "$venv/bin/python" -m pytest -q --capture=sys -p no:cacheprovider

