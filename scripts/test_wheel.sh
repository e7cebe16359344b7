#!/usr/bin/env bash
# scripts/test_wheel.sh [--smoke] PYTHON WHEEL VENV EXTRAS [PIP-OPTION...]:
# installs the released WHEEL with the extras EXTRAS ("" for none) into a
# fresh virtual environment VENV made from PYTHON, then runs stubtest and,
# from a copy of the tests outside the source tree (so that nothing but the
# installed wheel can be imported), the whole pytest suite; with --smoke only
# tests/smoke.py instead (imports, pickle and Arrow round trips).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

smoke=no
if [ "${1:-}" = --smoke ]; then smoke=yes; shift; fi
python=$1 wheel=$(realpath "$2") venv=$3 extras=$4
shift 4
rm -rf "$venv"
make_venv_with "$venv" "$python"
venv=$(realpath "$venv")
export PATH="$venv/bin:$PATH"  # the tests call cmake and ninja by name
if [ "$smoke" = yes ]; then
  "$venv/bin/python" -m pip install -q "$wheel" mypy "$@"
else
  "$venv/bin/python" -m pip install -q "morva[$extras] @ file://$wheel" "$@"
fi
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
cp -r tests examples README.md "$copy"/
cd "$copy"
"$venv/bin/python" -m mypy.stubtest morva morva_records
if [ "$smoke" = yes ]; then
  "$venv/bin/python" tests/smoke.py
else
  "$venv/bin/python" -m pytest -q -p no:cacheprovider tests
fi
