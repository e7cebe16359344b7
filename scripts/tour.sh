#!/usr/bin/env bash
# Builds and installs morva into .venv/py3.12, builds the native example
# against the installed CMake package, and runs the tour and the sweep.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

ensure_debs g++
make_venv .venv/py3.12 3.12
python=.venv/py3.12/bin/python
"$python" -m pip install -q ".[examples]" "cmake>=3.25" ninja
export PATH="$PWD/.venv/py3.12/bin:$PATH"
cmake -S examples/native -B build/examples -G Ninja \
  -Dmorva_DIR="$("$python" -m morva_records --cmake-dir)" \
  -DPython_EXECUTABLE="$PWD/$python" >/dev/null
cmake --build build/examples >/dev/null
"$python" examples/tour.py
"$python" examples/sweep.py
