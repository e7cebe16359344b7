#!/usr/bin/env bash
# scripts/test_arm64.sh OUTDIR: each aarch64 wheel that scripts/release.sh
# left in OUTDIR/aarch64-untested, tested as released on its own interpreter
# (Debian's arm64 CPython 3.13 or 3.14, in an arm64 root under qemu-user:
# scripts/interpreters.sh run-arm64), then moved into OUTDIR: only a wheel
# that passed ships. A failure leaves the wheel where it was and fails.
#
# Each wheel is installed with pip into a fresh virtual environment, and from
# a copy of the tests outside the source tree runs tests/smoke.py,
# mypy.stubtest and the pytest files of ARM64_TESTS. The tests that build
# native code with CMake are skipped (--no-native-builds): the root has no
# compiler, and one under emulation would cost more than the rest.
#
# pytest, hypothesis, mypy and pyarrow (the PyPI aarch64 wheels) are
# installed once per root into a virtual environment kept there (pip under
# emulation is slow); the wheel's own environment reaches them through a .pth
# file. `scripts/test_arm64.sh --prepare` makes both roots and installs those
# ahead. Needs root (chroot, mount).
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

DEPS=/root/morva-test-deps

# step NAME COMMAND...: COMMAND, then its seconds (emulation is slow: where
# the time goes shows).
step() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  printf '   %s: %d s\n' "$name" $((SECONDS - start))
}

# In the root, with the checkout at /project.
# deps PYTHON: the tests' dependencies in $DEPS, once.
deps() {
  local python=$1
  if [ "$(cat "$DEPS/.wanted" 2>/dev/null)" = "${TEST_DEPS[*]}" ]; then return; fi
  rm -rf "$DEPS"
  # Nothing byte-compiled ahead: under emulation that costs minutes (pip's
  # own files alone, as ensurepip installs it), and a module is compiled
  # anyway when first imported, into $DEPS, once. So pip is installed as
  # ensurepip does it, from Debian's bundled wheel, but with --no-compile.
  "$python" -m venv --without-pip "$DEPS"
  local pip
  pip=$(echo /usr/share/python-wheels/pip-*.whl)
  "$DEPS/bin/python" "$pip/pip" install -q --no-compile --no-index "$pip"
  "$DEPS/bin/python" -m pip install -q --only-binary=:all: --no-compile "${TEST_DEPS[@]}"
  echo "${TEST_DEPS[*]}" >"$DEPS/.wanted"
}

# install PYTHON WHEEL VENV: WHEEL alone in a fresh VENV, which sees $DEPS.
install() {
  local python=$1 wheel=$2 venv=$3
  rm -rf "$venv"
  "$python" -m venv --without-pip "$venv"
  "$DEPS/bin/python" -m pip --python "$venv/bin/python" install -q --no-deps --no-compile \
    "$wheel"
  "$DEPS/bin/python" -c 'import sysconfig; print(sysconfig.get_path("purelib"))' \
    >"$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("purelib"))')/test-deps.pth"
}

# inside PYTHON WHEEL: the wheel's tests.
inside() {
  local python=$1 wheel=$2 venv=/tmp/morva-wheel copy=/tmp/morva-tests
  step "test dependencies" deps "$python"
  step "install" install "$python" "$wheel" "$venv"
  rm -rf "$copy"
  mkdir -p "$copy"
  cp -r tests "$copy"/
  cd "$copy"
  "$venv/bin/python" -c 'import platform; assert platform.machine() == "aarch64"'
  step smoke "$venv/bin/python" tests/smoke.py
  step stubtest "$venv/bin/python" -m mypy.stubtest morva morva_records
  step pytest "$venv/bin/python" -m pytest -q -p no:cacheprovider --no-native-builds \
    --hypothesis-profile=emulated "${ARM64_TESTS[@]}"
}

# prepare SUITE PYTHON: SUITE's root and its test dependencies, by one caller
# at a time (the test command prepares them in one lane while the other
# builds the wheels).
prepare() {
  local suite=$1 python=$2 lock
  bash scripts/interpreters.sh arm64 "$suite"
  exec {lock}>"$(interpreter_cache)/.lock-arm64-$suite-deps"
  flock "$lock"
  bash scripts/interpreters.sh run-arm64 "$suite" bash scripts/test_arm64.sh --deps "$python"
  exec {lock}>&-
}

case "${1:-}" in
  --inside) inside "$2" "$3"; exit ;;
  --deps) step "test dependencies" deps "$2"; exit ;;
  --prepare) prepare trixie python3.13; prepare sid python3.14; exit ;;
esac

out=${1:?usage: scripts/test_arm64.sh OUTDIR}
untested=$out/aarch64-untested
# The root sees the checkout only: each wheel is tested from a copy there.
here=build/arm64-under-test
for wheel in "$untested"/*.whl; do
  [ -e "$wheel" ] || { echo "no aarch64 wheel in $untested" >&2; exit 1; }
  name=$(basename "$wheel")
  case "$name" in
    *-cp313-cp313-*) suite=trixie python=python3.13 ;;
    *-cp314-cp314-*) suite=sid python=python3.14 ;;
    *) echo "no arm64 interpreter for $name" >&2; exit 1 ;;
  esac
  printf -- '-- %s, under emulation (Debian %s arm64)\n' "$name" "$suite"
  prepare "$suite" "$python"
  rm -rf "$here"
  mkdir -p "$here"
  cp "$wheel" "$here/"
  bash scripts/interpreters.sh run-arm64 "$suite" \
    bash scripts/test_arm64.sh --inside "$python" "/project/$here/$name"
  mv "$wheel" "$out/"
done
rm -rf "$here"
rmdir "$untested"
