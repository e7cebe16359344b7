#!/usr/bin/env bash
# Builds and installs morva into .venv/py3.12, builds the native example
# against the installed record API, and runs the tour.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

ensure_debs g++
make_venv .venv/py3.12 3.12
.venv/py3.12/bin/python -m pip install -q .
.venv/py3.12/bin/python scripts/build_native.py examples/native/candle_feed.cc build/examples >/dev/null
.venv/py3.12/bin/python examples/tour.py
