#!/usr/bin/env bash
# shellcheck disable=SC2317  # functions run through step
# scripts/test_arm64.sh OUTDIR: each aarch64 wheel that scripts/release.sh
# left in OUTDIR/aarch64-untested, tested as released on its own interpreter
# (Debian's arm64 CPython 3.13 or 3.14, in an arm64 root under qemu-user:
# scripts/interpreters.sh run-arm64), then moved into OUTDIR: only a wheel
# that passed ships. A failure leaves the wheel where it was and fails.
#
# The wheels are tested at the same time, each in its own root and working
# copy (build/arm64-SUITE), each into its own log (build/logs/arm64-SUITE.log),
# printed whole when all have ended. Each wheel goes into a fresh virtual
# environment there, made by its interpreter's venv module; from a copy of
# the tests outside the source tree it runs tests/smoke.py, mypy.stubtest
# and the pytest files of ARM64_TESTS. The tests that build native code with
# CMake are skipped (--no-native-builds): the root has no compiler, and one
# under emulation would cost more than the rest.
#
# Only the tests run emulated: pip runs on the host, at native speed, asked
# for the aarch64 wheels of the target's interpreter (--platform,
# --python-version, --abi). It installs the wheel under test into its
# virtual environment, and pytest, hypothesis, mypy and pyarrow once per root
# into a folder kept there ($DEPS), which the wheel's environment reaches
# through a .pth file; where the host has the root's CPython version, it
# byte-compiles that folder too (an emulated first import compiles for
# minutes). `scripts/test_arm64.sh --prepare` makes both roots and installs
# those ahead, then imports them once under emulation: that checks them, and
# compiles what the tests import into the root. Needs root (chroot, mount).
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

# In each root: a plain folder of packages, not a virtual environment.
DEPS=/root/morva-test-deps

# step NAME COMMAND...: COMMAND, then its seconds (emulation is slow: where
# the time goes shows).
step() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  printf '   %s: %d s\n' "$name" $((SECONDS - start))
}

# version_of SUITE: the CPython version of SUITE's root.
version_of() {
  case "$1" in
    trixie) echo 3.13 ;;
    sid) echo 3.14 ;;
  esac
}

# host_pip VERSION PIP-INSTALL-ARGUMENT...: the host's pip installing the
# aarch64 wheels for CPython VERSION (never a source build, never compiled).
host_pip() {
  local version=$1
  shift
  make_venv .venv/py3.12 3.12
  .venv/py3.12/bin/python -m pip install -q --only-binary=:all: --no-compile \
    "${PLATFORMS[@]/#/--platform=}" --implementation cp --python-version "$version" \
    --abi "cp${version/./}" "$@"
}

# deps SUITE: the tests' dependencies in SUITE's root, once.
deps() {
  local suite=$1 version root dir python
  version=$(version_of "$suite")
  root=$(interpreter_cache)/arm64-$suite
  dir=$root$DEPS
  if [ "$(cat "$dir/.wanted" 2>/dev/null)" = "cp$version ${TEST_DEPS[*]}" ]; then return; fi
  rm -rf "$dir"
  host_pip "$version" --target "$dir" "${TEST_DEPS[@]}"
  # Console scripts, whose first line names the host's interpreter: the
  # tests run modules (-m) instead.
  rm -rf "${dir:?}/bin"
  # Bytecode is the same on every machine for one CPython version; its
  # paths are the ones the root sees.
  if python=$(python_for "$version" 2>/dev/null); then
    "$python" -m compileall -q -j 2 -s "$root" -p / "$dir" >/dev/null
  fi
  bash scripts/interpreters.sh run-arm64 "$suite" \
    bash scripts/test_arm64.sh --check "python$version"
  echo "cp$version ${TEST_DEPS[*]}" >"$dir/.wanted"
}

# In the root, with the checkout at /project.
# venv PYTHON VENV: a fresh VENV that sees $DEPS.
venv() {
  local python=$1 venv=$2
  rm -rf "$venv"
  "$python" -m venv --without-pip "$venv"
  echo "$DEPS" >"$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("purelib"))')/test-deps.pth"
}

# check PYTHON: the dependencies import in a virtual environment as the
# tests have it (and are compiled into the root as they do).
check() {
  local python=$1 venv=/tmp/morva-check
  venv "$python" "$venv"
  "$venv/bin/python" -c 'import hypothesis, mypy.stubtest, pyarrow, pytest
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
  step pytest "$venv/bin/python" -m pytest -q -p no:cacheprovider --no-native-builds \
    --hypothesis-profile=emulated --durations=10 "${ARM64_TESTS[@]}"
}

# prepare SUITE: SUITE's root and its test dependencies, by one caller at a
# time (the test command prepares them in one lane while the other builds
# the wheels).
prepare() {
  local suite=$1 lock
  bash scripts/interpreters.sh arm64 "$suite"
  exec {lock}>"$(interpreter_cache)/.lock-arm64-$suite-deps"
  flock "$lock"
  step "test dependencies ($suite)" deps "$suite"
  exec {lock}>&-
}

# test_wheel WHEEL SUITE: WHEEL's tests in SUITE's root, from the working
# copy build/arm64-SUITE.
test_wheel() {
  local wheel=$1 suite=$2 version work
  version=$(version_of "$suite")
  work=build/arm64-$suite
  printf -- '-- %s, under emulation (Debian %s arm64)\n' "$(basename "$wheel")" "$suite"
  prepare "$suite"
  rm -rf "$work"
  mkdir -p "$work"
  step venv bash scripts/interpreters.sh run-arm64 "$suite" \
    bash scripts/test_arm64.sh --venv "python$version" "/project/$work/venv"
  step install host_pip "$version" --no-deps --target "$(echo "$work"/venv/lib/python*/site-packages)" \
    "$wheel"
  bash scripts/interpreters.sh run-arm64 "$suite" \
    bash scripts/test_arm64.sh --inside "python$version" "/project/$work/venv"
}

case "${1:-}" in
  --inside) inside "$2" "$3"; exit ;;
  --venv) venv "$2" "$3"; exit ;;
  --check) check "$2"; exit ;;
  --prepare) prepare trixie; prepare sid; exit ;;
esac

out=${1:?usage: scripts/test_arm64.sh OUTDIR}
untested=$out/aarch64-untested
wheels=() logs=() runs=()
mkdir -p build/logs
for wheel in "$untested"/*.whl; do
  [ -e "$wheel" ] || { echo "no aarch64 wheel in $untested" >&2; exit 1; }
  case "$(basename "$wheel")" in
    *-cp313-cp313-*) suite=trixie ;;
    *-cp314-cp314-*) suite=sid ;;
    *) echo "no arm64 interpreter for $(basename "$wheel")" >&2; exit 1 ;;
  esac
  log=build/logs/arm64-$suite.log
  test_wheel "$wheel" "$suite" >"$log" 2>&1 &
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
if [ "$status" -eq 0 ]; then rm -rf build/arm64-trixie build/arm64-sid; rmdir "$untested"; fi
exit "$status"
