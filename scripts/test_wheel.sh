#!/usr/bin/env bash
# scripts/test_wheel.sh PYTHON WHEEL VENV EXTRAS [PIP-OPTION...]: installs the
# released WHEEL with the extras EXTRAS into a fresh virtual environment VENV
# made from PYTHON, then runs stubtest and the whole pytest suite against it
# from a copy of the tests outside the source tree, so that nothing but the
# installed wheel can be imported.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

python=$1 wheel=$(realpath "$2") venv=$3 extras=$4
shift 4
rm -rf "$venv"
make_venv_with "$venv" "$python"
venv=$(realpath "$venv")
export PATH="$venv/bin:$PATH"  # the tests call cmake and ninja by name
"$venv/bin/python" -m pip install -q "morva[$extras] @ file://$wheel" "$@"
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
cp -r tests examples "$copy"/
cd "$copy"
"$venv/bin/python" -m mypy.stubtest morva morva_records
"$venv/bin/python" -m pytest -q -p no:cacheprovider tests
