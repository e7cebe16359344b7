#!/usr/bin/env bash
# Runs every test on a fresh machine: the layering check, the C++ unit tests
# (under AddressSanitizer and UndefinedBehaviorSanitizer), a bounded fuzzing
# run of the date parser (MORVA_FUZZ_SECONDS, default 60), pytest with
# stubtest on CPython 3.12, 3.13, 3.14 and free-threaded 3.13, pytest again
# on a build under both sanitizers, and the thread stress tests on a
# ThreadSanitizer build of free-threaded 3.13.
# Installs what it needs: Debian packages with apt-get, pip packages into the
# virtual environments under .venv/, and the interpreters that pyenv lacks
# through scripts/interpreters.sh (cached outside the clone).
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
  bash scripts/test_python.sh "$(python_for "$version")" ".venv/py$version" test,test-peers
done

section "pytest on CPython 3.14 (Debian unstable's, in a chroot)"
bash scripts/interpreters.sh run3.14 \
  bash scripts/test_python.sh python3.14 .venv/py3.14 test,test-peers

section "pytest on free-threaded CPython 3.13, without the GIL"
# Some test dependencies have no free-threaded wheel at their newest release:
# older releases' wheels, never a source build. nanoarrow has not declared
# that it runs without the GIL and would turn it on for the rest of the run:
# PYTHON_GIL=0 keeps it off. The test that morva's own imports keep it off
# runs in a process of its own, without that setting.
free_threaded=$(bash scripts/interpreters.sh python3.13t)
PYTHON_GIL=0 bash scripts/test_python.sh "$free_threaded" .venv/py3.13t test --prefer-binary \
  --only-binary=hypothesis,ast-serialize,mypy,librt

section "pytest under AddressSanitizer and UndefinedBehaviorSanitizer (CPython 3.12)"
venv=.venv/asan
make_venv "$venv" 3.12
"$venv/bin/python" -m pip install -q ".[test,test-peers]" \
  -C cmake.build-type=Debug -C cmake.define.MORVA_SANITIZE=ON -C build-dir=build/asan
MORVA_NATIVE_CXXFLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -g" \
  LD_PRELOAD="$(g++ -print-file-name=libasan.so)" \
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  PYTHONMALLOC=malloc "$venv/bin/python" -m pytest -q --capture=sys -p no:cacheprovider

section "thread stress tests on a ThreadSanitizer build of free-threaded CPython 3.13"
venv=.venv/py3.13t-tsan
make_venv_with "$venv" "$(bash scripts/interpreters.sh python3.13t-tsan)"
# Installing is not under test: the interpreter's own reports stay quiet.
TSAN_OPTIONS=report_bugs=0 "$venv/bin/python" -m pip install -q pytest "cmake>=3.25" ninja
TSAN_OPTIONS=report_bugs=0 "$venv/bin/python" -m pip install -q . -C cmake.define.MORVA_SANITIZE_THREADS=ON \
  -C cmake.build-type=RelWithDebInfo -C build-dir=build/tsan
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan-cpython.supp" \
  MORVA_THREAD_ROUNDS=40 "$venv/bin/python" -m pytest -q -p no:cacheprovider tests/test_threads.py

section "the released wheels: manylinux_2_28, built with zig (scripts/release.sh)"
rm -rf build/release
bash scripts/release.sh build/release
for wheel in build/release/*.whl; do
  name=$(basename "$wheel")
  section "the released wheel $name, in a fresh venv"
  case "$name" in
    *-cp312-*) bash scripts/test_wheel.sh "$(python_for 3.12)" "$wheel" .venv/wheel-cp312 test,test-peers ;;
    *-cp313-cp313-*) bash scripts/test_wheel.sh "$(python_for 3.13)" "$wheel" .venv/wheel-cp313 test,test-peers ;;
    *-cp313t-*)
      PYTHON_GIL=0 bash scripts/test_wheel.sh "$(bash scripts/interpreters.sh python3.13t)" "$wheel" \
        .venv/wheel-cp313t test --prefer-binary --only-binary=hypothesis,ast-serialize,mypy,librt ;;
    *-cp314-*)
      bash scripts/interpreters.sh run3.14 \
        bash scripts/test_wheel.sh python3.14 "$wheel" .venv/wheel-cp314 test,test-peers ;;
    *) echo "no interpreter for $name" >&2; exit 1 ;;
  esac
done
