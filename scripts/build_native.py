"""Builds a one-file C++ extension module against the installed morva record
API, for the running interpreter:

    python scripts/build_native.py SOURCE.cc OUTPUT_DIR

The module's name is the source file's stem. The include directory is the
`morva-include` folder beside the installed morva module. Extra compiler flags
come from the MORVA_NATIVE_CXXFLAGS environment variable (the sanitizer test
run uses it). Prints the built file's path.
"""

from __future__ import annotations

import os
import shlex
import subprocess
import sys
import sysconfig
from pathlib import Path


def morva_include() -> Path:
    import morva

    return Path(morva.__file__).parent / "morva-include"


def build(source: Path, output_dir: Path) -> Path:
    output_dir.mkdir(parents=True, exist_ok=True)
    target = output_dir / (source.stem + sysconfig.get_config_var("EXT_SUFFIX"))
    command = [
        os.environ.get("CXX", "g++"),
        "-std=c++23", "-O2", "-Wall", "-Wextra", "-shared", "-fPIC",
        f"-I{sysconfig.get_path('include')}",
        f"-I{morva_include()}",
        *shlex.split(os.environ.get("MORVA_NATIVE_CXXFLAGS", "")),
        str(source), "-o", str(target),
    ]
    subprocess.run(command, check=True)
    return target


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    print(build(Path(sys.argv[1]), Path(sys.argv[2])))
