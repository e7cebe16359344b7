"""morva_records: what native engines need to build morva records.

    cmake -Dmorva_DIR="$(python -m morva_records --cmake-dir)" ...

`get_include()` is the folder that holds `morva/record_api.h`;
`get_cmake_dir()` is the folder of morva's CMake package (`morvaConfig.cmake`,
target `morva::record_api`).
"""

import os

__all__ = ["get_cmake_dir", "get_include"]

_HERE = os.path.dirname(os.path.abspath(__file__))


def get_include() -> str:
    """The include directory of morva's record API (it holds morva/record_api.h)."""
    return os.path.join(_HERE, "include")


def get_cmake_dir() -> str:
    """The folder of morva's CMake package, for -Dmorva_DIR."""
    return os.path.join(_HERE, "cmake")
