#!/usr/bin/env bash
# shellcheck disable=SC2317  # functions run through step
# scripts/test_arm64.sh OUTDIR: each aarch64 wheel that scripts/release.sh
# left in OUTDIR/aarch64-untested, tested as released on its own interpreter
# (Debian's arm64 CPython 3.13 or 3.14, or free-threaded 3.14 cross-compiled
# into the 3.14 root, under qemu-user: scripts/interpreters.sh run-arm64),
# then moved into OUTDIR: only a wheel that passed ships. A failure leaves
# the wheel where it was and fails.
#
# The wheels are tested at the same time, each in its own working copy
# (build/arm64-TAG, TAG the wheel's ABI: cp313, cp314, cp314t), each into its
# own log (build/logs/arm64-TAG.log), printed whole when all have ended; the
# free-threaded one without the GIL (PYTHON_GIL=0), as on x86_64. Each wheel
# goes into a fresh virtual environment there, made by its interpreter's
# venv module; from a copy of
# the tests outside the source tree it runs tests/smoke.py, mypy.stubtest
# and the pytest files of ARM64_TESTS. The tests that build native code with
# CMake are skipped (--no-native-builds): the root has no compiler, and one
# under emulation would cost more than the rest.
#
# Only the tests run emulated: pip runs on the host, at native speed, asked
# for the aarch64 wheels of the target's interpreter (--platform,
# --python-version, --abi). It installs the wheel under test into its
# virtual environment, and pytest, hypothesis, mypy and pyarrow once per
# interpreter into a folder kept in its root (deps_of), which the wheel's
# environment reaches through a .pth file; where the host has the same
# CPython, it byte-compiles that folder too (an emulated first import
# compiles for minutes). `scripts/test_arm64.sh --prepare` makes the roots
# and interpreters and installs those ahead, then imports them once under
# emulation: that checks them, and compiles what the tests import into the
# root. Needs root (chroot, mount).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

# The time functions' tables, the records, pickles, Arrow round trips and
# rows(): the code whose results could differ with the machine (plain char
# signedness, alignment, atomics, float formatting).
ARM64_TESTS=(tests/test_str_to_date.py tests/test_date_to_str.py tests/test_truncate_to_day.py
             tests/test_safe_float.py tests/test_clock.py tests/test_records.py
             tests/test_record_factory.py tests/test_pickling.py tests/test_pickle_format.py
             tests/test_arrow.py tests/test_rows.py)
TEST_DEPS=("pytest>=8" "hypothesis>=6.100" "mypy>=1.10" "pyarrow>=16")
# The platforms whose wheels the roots' CPython takes (glibc 2.41 and newer).
PLATFORMS=(manylinux_2_28_aarch64 manylinux_2_17_aarch64 manylinux2014_aarch64 any)

# step NAME COMMAND...: COMMAND, then its seconds (emulation is slow: where
# the time goes shows).
step() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  printf '   %s: %d s\n' "$name" $((SECONDS - start))
}

# The interpreters, by their wheels' ABI tag (TAG):
#   suite_of TAG    the Debian suite of the root it runs in
#   python_of TAG   its python, as the root sees it
#   version_of TAG  its CPython version
#   deps_of TAG     the folder of its test dependencies, in its root: a plain
#                   folder of packages, not a virtual environment
#   gil_of TAG      PYTHON_GIL for its tests ("" to leave it alone)
suite_of() {
  case "$1" in
    cp313) echo trixie ;;
    cp314 | cp314t) echo sid ;;
    *) echo "no arm64 interpreter for $1" >&2; return 1 ;;
  esac
}
python_of() {
  case "$1" in
    cp313) echo /usr/bin/python3.13 ;;
    cp314) echo /usr/bin/python3.14 ;;
    cp314t) echo /opt/cpython-3.14t/bin/python3.14t ;;
  esac
}
version_of() { local digits=${1#cp}; digits=${digits%t}; echo "${digits:0:1}.${digits:1}"; }
deps_of() { echo "/root/morva-test-deps-$1"; }
gil_of() { case "$1" in *t) echo 0 ;; esac; }

# host_pip TAG PIP-INSTALL-ARGUMENT...: the host's pip installing the
# aarch64 wheels for the interpreter of TAG (never a source build, never
# compiled).
host_pip() {
  local tag=$1
  shift
  make_venv .venv/py3.12 3.12
  .venv/py3.12/bin/python -m pip install -q --only-binary=:all: --no-compile \
    "${PLATFORMS[@]/#/--platform=}" --implementation cp --python-version "$(version_of "$tag")" \
    --abi "$tag" "$@"
}

# host_python TAG: the host's interpreter of the same CPython and ABI, if it
# has one (for byte-compiling).
host_python() {
  case "$1" in
    cp313) python_for 3.13 ;;
    cp314t) bash scripts/interpreters.sh python3.14t ;;
    *) return 1 ;;
  esac
}

# deps TAG: the tests' dependencies for the interpreter of TAG, once.
deps() {
  local tag=$1 suite root dir python gil
  suite=$(suite_of "$tag")
  gil=$(gil_of "$tag")
  root=$(interpreter_cache)/arm64-$suite
  dir=$root$(deps_of "$tag")
  if [ "$(cat "$dir/.wanted" 2>/dev/null)" = "$tag ${TEST_DEPS[*]}" ]; then return; fi
  rm -rf "$dir"
  host_pip "$tag" --target "$dir" "${TEST_DEPS[@]}"
  # Console scripts, whose first line names the host's interpreter: the
  # tests run modules (-m) instead.
  rm -rf "${dir:?}/bin"
  # Bytecode is the same on every machine for one CPython version; its
  # paths are the ones the root sees.
  if python=$(host_python "$tag" 2>/dev/null); then
    "$python" -m compileall -q -j 2 -s "$root" -p / "$dir" >/dev/null
  fi
  bash scripts/interpreters.sh run-arm64 "$suite" env ${gil:+PYTHON_GIL=$gil} \
    bash scripts/test_arm64.sh --check "$(python_of "$tag")" "$(deps_of "$tag")"
  echo "$tag ${TEST_DEPS[*]}" >"$dir/.wanted"
}

# In the root, with the checkout at /project.
# venv PYTHON VENV DEPS: a fresh VENV that sees the folder DEPS.
venv() {
  local python=$1 venv=$2 deps=$3
  rm -rf "$venv"
  "$python" -m venv --without-pip "$venv"
  echo "$deps" >"$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("purelib"))')/test-deps.pth"
}

# check PYTHON DEPS: the dependencies import in a virtual environment as the
# tests have it (and are compiled into the root as they do). Each module a
# test file of the set skips itself without is imported here, so that an
# interpreter lacking what one needs fails rather than skips the file.
check() {
  local python=$1 venv=/tmp/morva-check
  venv "$python" "$venv" "$2"
  "$venv/bin/python" -c 'import hypothesis, mypy.stubtest, pyarrow, pyarrow.parquet, pytest
assert pyarrow.array([1, 2]).sum().as_py() == 3'
}

# inside PYTHON VENV: the tests of the wheel installed in VENV.
inside() {
  local python=$1 venv=$2 copy=/tmp/morva-tests
  rm -rf "$copy"
  mkdir -p "$copy"
  cp -r tests "$copy"/
  cd "$copy"
  "$venv/bin/python" -c 'import platform; assert platform.machine() == "aarch64"'
  step smoke "$venv/bin/python" tests/smoke.py
  step stubtest "$venv/bin/python" -m mypy.stubtest morva morva_records
  local tests=("${ARM64_TESTS[@]}")
  # Without the GIL, the thread stress tests too, at the rounds the
  # ThreadSanitizer run takes: emulation keeps x86_64's memory order, but
  # the aarch64 atomics still run, under contention.
  if [ "$("$venv/bin/python" -c 'import sys; print(int(not sys._is_gil_enabled()))')" = 1 ]; then
    tests+=(tests/test_threads.py)
    export MORVA_THREAD_ROUNDS=40
  fi
  step pytest "$venv/bin/python" -m pytest -q -p no:cacheprovider --no-native-builds \
    --hypothesis-profile=emulated --durations=10 "${tests[@]}"
}

# prepare TAG: the root and interpreter of TAG and its test dependencies,
# by one caller at a time (the test command prepares them in one lane while
# the other builds the wheels).
prepare() {
  local tag=$1 suite lock
  suite=$(suite_of "$tag")
  if [ "$tag" = cp314t ]; then
    bash scripts/interpreters.sh arm64-python3.14t >/dev/null
  else
    bash scripts/interpreters.sh arm64 "$suite"
  fi
  exec {lock}>"$(interpreter_cache)/.lock-arm64-$tag-deps"
  flock "$lock"
  step "test dependencies ($tag)" deps "$tag"
  exec {lock}>&-
}

# test_wheel WHEEL TAG: WHEEL's tests on the interpreter of TAG, from the
# working copy build/arm64-TAG.
test_wheel() {
  local wheel=$1 tag=$2 suite python work gil
  suite=$(suite_of "$tag")
  python=$(python_of "$tag")
  gil=$(gil_of "$tag")
  work=build/arm64-$tag
  printf -- '-- %s, under emulation (%s in the Debian %s arm64 root)\n' \
    "$(basename "$wheel")" "$python" "$suite"
  prepare "$tag"
  rm -rf "$work"
  mkdir -p "$work"
  step venv bash scripts/interpreters.sh run-arm64 "$suite" \
    bash scripts/test_arm64.sh --venv "$python" "/project/$work/venv" "$(deps_of "$tag")"
  step install host_pip "$tag" --no-deps --target "$(echo "$work"/venv/lib/python*/site-packages)" \
    "$wheel"
  bash scripts/interpreters.sh run-arm64 "$suite" env ${gil:+PYTHON_GIL=$gil} \
    bash scripts/test_arm64.sh --inside "$python" "/project/$work/venv"
}

case "${1:-}" in
  --inside) inside "$2" "$3"; exit ;;
  --venv) venv "$2" "$3" "$4"; exit ;;
  --check) check "$2" "$3"; exit ;;
  --prepare) prepare cp313; prepare cp314; prepare cp314t; exit ;;
esac

out=${1:?usage: scripts/test_arm64.sh OUTDIR}
untested=$out/aarch64-untested
wheels=() logs=() runs=()
mkdir -p build/logs
for wheel in "$untested"/*.whl; do
  [ -e "$wheel" ] || { echo "no aarch64 wheel in $untested" >&2; exit 1; }
  # The ABI tag: morva-1.0-cp314-cp314t-manylinux_2_28_aarch64.whl -> cp314t.
  tag=$(basename "$wheel" | cut -d- -f4)
  suite_of "$tag" >/dev/null || exit 1
  log=build/logs/arm64-$tag.log
  test_wheel "$wheel" "$tag" >"$log" 2>&1 &
  wheels+=("$wheel") logs+=("$log") runs+=($!)
done
status=0
for i in "${!runs[@]}"; do
  passed=yes
  wait "${runs[$i]}" || passed=no
  cat "${logs[$i]}"
  if [ "$passed" = yes ]; then
    mv "${wheels[$i]}" "$out/"
  else
    printf -- '-- FAILED: %s (its log: %s)\n' "$(basename "${wheels[$i]}")" "${logs[$i]}" >&2
    status=1
  fi
done
# The working copies are left for a failure's inspection.
if [ "$status" -eq 0 ]; then rm -rf build/arm64-cp*; rmdir "$untested"; fi
exit "$status"
