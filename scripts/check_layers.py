"""Holds every source folder to the layers below it. The arrows run one way:

    module entries (src/*.cc) -> functions, types -> bridge -> core -> include/morva

An include names its layer by its path: "core/...", "bridge/...", "types/...",
"functions/..." from src/, and <morva/...> for the public headers. The core
and the public headers that native code and the core share are pure C++: no
Python.h. Prints every include that points the wrong way; exits 1 if any.

    python3 scripts/check_layers.py
"""

from __future__ import annotations

import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)

# The public headers that need Python; every other one is pure C++.
PYTHON_FACING_PUBLIC = {"morva/record_layout.h", "morva/record_api.h"}
PYTHON_HEADERS = {"Python.h", "datetime.h"}

# The project's own include prefixes each folder may use.
ALLOWED = {
    "include/morva": {"morva"},
    "src/core": {"core", "morva"},
    "src/bridge": {"bridge", "core", "morva"},
    "src/types": {"types", "bridge", "core", "morva"},
    "src/functions": {"functions", "bridge", "core", "morva"},
    "src": {"functions", "types", "bridge", "core", "morva"},
}
OWN_PREFIXES = {"morva", "core", "bridge", "types", "functions"}


def folder_of(path: Path) -> str:
    relative = path.relative_to(ROOT).parent.as_posix()
    return relative


def is_pure(path: Path, folder: str) -> bool:
    if folder == "include/morva":
        return path.relative_to(ROOT / "include").as_posix() not in PYTHON_FACING_PUBLIC
    return folder == "src/core"


def problems() -> list[str]:
    found = []
    for folder, allowed in ALLOWED.items():
        directory = ROOT / folder
        pattern = "*" if folder == "src" else "**/*"
        for path in sorted(directory.glob(pattern)):
            if path.suffix not in {".h", ".cc"} or folder_of(path) != folder:
                continue
            pure = is_pure(path, folder)
            for match in INCLUDE.finditer(path.read_text()):
                name = match.group(2)
                prefix = name.split("/", 1)[0] if "/" in name else ""
                where = f"{path.relative_to(ROOT)}: {match.group(0).strip()}"
                if name in PYTHON_HEADERS:
                    if pure:
                        found.append(f"{where}: this file is pure C++")
                elif prefix in OWN_PREFIXES:
                    if prefix not in allowed:
                        found.append(f"{where}: {folder} may include only {sorted(allowed)}")
                    elif pure and name in PYTHON_FACING_PUBLIC:
                        found.append(f"{where}: this file is pure C++")
                elif "/" in name and not name.startswith(("gtest/", "sys/", "bits/")):
                    found.append(f"{where}: not a layer of the project")
    return found


if __name__ == "__main__":
    listed = problems()
    for line in listed:
        print(line)
    sys.exit(1 if listed else 0)
