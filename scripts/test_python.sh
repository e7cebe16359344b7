#!/usr/bin/env bash
# scripts/test_python.sh PYTHON VENV EXTRAS [PIP-OPTION...]: installs morva
# with the extras EXTRAS ("test,test-peers") into the virtual environment
# VENV (made from the interpreter PYTHON if missing), then runs stubtest and
# the whole pytest suite there. The test command runs it for each interpreter, inside the
# Debian unstable chroot for CPython 3.14.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

python=$1 venv=$2 extras=$3
shift 3
make_venv_with "$venv" "$python"
# The tests call cmake and ninja by name.
export PATH="$PWD/$venv/bin:$PATH"
"$venv/bin/python" -m pip install -q ".[$extras]" "$@"
"$venv/bin/python" -m mypy.stubtest morva morva_records
"$venv/bin/python" -m pytest -q -p no:cacheprovider
