# shellcheck shell=bash
# Shared set-up for the project's scripts: interpreters, Debian packages,
# virtual environments and the compiler cache. Sourced, not run.

# Where the interpreters that pyenv lacks, and the compiler cache, are kept
# between runs: outside any clone.
interpreter_cache() { echo "${MORVA_INTERPRETERS:-/var/cache/morva-interpreters}"; }

# The scripts that install Debian packages, make chroots or mount need root:
# say so before anything else happens.
require_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "$1 needs root: it installs Debian packages (apt-get), builds CPython into" \
      "$(interpreter_cache) and runs CPython 3.14 in a Debian chroot (debootstrap, mount)." \
      "Run it as root, e.g. sudo bash $1" >&2
    exit 1
  fi
}

# The interpreter for a version ("3.12"): pyenv's shim inside the project
# (.python-version lists both), else pyenv's own install.
python_for() {
  local version=$1 candidate
  if command -v "python$version" >/dev/null 2>&1 && "python$version" -c '' 2>/dev/null; then
    command -v "python$version"
    return
  fi
  for candidate in "$HOME"/.pyenv/versions/"$version".*/bin/"python$version"; do
    if [ -x "$candidate" ]; then echo "$candidate"; return; fi
  done
  echo "python$version not found: CPython 3.12 and 3.13 come from pyenv" \
    "(https://github.com/pyenv/pyenv): pyenv install $version" >&2
  return 1
}

# Installs the Debian packages that are missing, in one apt run.
ensure_debs() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

# Every Debian package the test command needs: compilers, GoogleTest,
# clang's fuzzer and sanitizer runtimes, LLVM's strip (for the aarch64
# wheels), the compiler cache, debootstrap, qemu-user (the arm64 roots),
# the shell linter, and what CPython's build needs.
# shellcheck disable=SC2034  # the scripts that source this use it
ALL_DEBS=(g++ libgtest-dev clang-19 libclang-rt-19-dev llvm-19 ccache debootstrap shellcheck
          qemu-user-static binfmt-support
          build-essential pkg-config libssl-dev zlib1g-dev libbz2-dev libffi-dev liblzma-dev
          libsqlite3-dev libreadline-dev uuid-dev libgdbm-dev libncurses-dev)

# The compiler cache for every build of the project on this machine (not
# zig's, which keeps its own): compilations repeat across the interpreters'
# builds and across runs. Paths inside the clone are hashed relative to it,
# so another clone hits too.
use_ccache() {
  if ! command -v ccache >/dev/null 2>&1; then return; fi
  export CCACHE_DIR CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=4G
  CCACHE_DIR="$(interpreter_cache)/ccache"
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
}

# make_venv DIR VERSION: a virtual environment with an up-to-date pip.
make_venv() {
  local dir=$1 version=$2
  if [ ! -x "$dir/bin/python" ]; then
    make_venv_with "$dir" "$(python_for "$version")"
  fi
}

# make_venv_with DIR PYTHON: the same, from the interpreter PYTHON.
make_venv_with() {
  local dir=$1 python=$2
  if [ ! -x "$dir/bin/python" ]; then
    "$python" -m venv "$dir"
    "$dir/bin/python" -m pip install -q --upgrade pip
  fi
}

# The interpreters the tests run on, by tag, and what each needs:
#   extras_for TAG       the package extras its test environment installs
#   pip_options_for TAG  pip options for that environment
#   gil_for TAG          PYTHON_GIL for its test runs ("" to leave it alone)
# Free-threaded 3.14: every test dependency has a free-threaded wheel, and
# nothing may build from source; polars and DuckDB have none at all (the
# tests skip them). nanoarrow has not declared that it runs without the GIL
# and would turn it on for the rest of the process: PYTHON_GIL=0 keeps it
# off. The test that morva's own imports
# keep it off runs in a process of its own, without that setting.
extras_for() {
  case "$1" in
    3.14t) echo test ;;
    *) echo test,test-peers ;;
  esac
}
pip_options_for() {
  case "$1" in
    3.14t) echo --only-binary=:all: ;;
    *) echo ;;
  esac
}
gil_for() {
  case "$1" in
    3.14t) echo 0 ;;
    *) echo ;;
  esac
}

# zig, from PyPI's ziglang, kept with the interpreters: its own cache of
# compilations (libc++ for the target, built once, and every object) lives
# beside it, and the Debian unstable chroot sees both at the same paths, so
# that the cp314 wheel reuses what the others built.
zig_home() { echo "$(interpreter_cache)/zig"; }

# The zig binary, installed on first use (into zig_home) with PYTHON's pip,
# by one caller at a time: both lanes of the test command may ask.
ensure_zig() {
  local python=$1 home lock
  home=$(zig_home)
  mkdir -p "$home"
  exec {lock}>"$home/.lock"
  flock "$lock"
  if [ ! -x "$home/ziglang/ziglang/zig" ]; then
    rm -rf "$home/ziglang"
    "$python" -m pip install -q --target "$home/ziglang" ziglang
  fi
  exec {lock}>&-
  echo "$home/ziglang/ziglang/zig"
}

# zig_wrappers DIR ZIG [ARCH]: compiler wrappers in DIR that call the zig
# binary ZIG (from PyPI's ziglang) itself, for glibc 2.28 on ARCH (x86_64 or
# aarch64; x86_64 by default): `python -m ziglang` fails under pip's build
# isolation, which hides the tools' environment.
zig_wrappers() {
  local dir=$1 zig=$2 target=${3:-x86_64}-linux-gnu.2.28
  mkdir -p "$dir"
  printf '#!/bin/sh\nexec "%s" cc -target %s "$@"\n' "$zig" "$target" >"$dir/zig-cc"
  printf '#!/bin/sh\nexec "%s" c++ -target %s "$@"\n' "$zig" "$target" >"$dir/zig-c++"
  printf '#!/bin/sh\nexec "%s" ar "$@"\n' "$zig" >"$dir/zig-ar"
  printf '#!/bin/sh\nexec "%s" ranlib "$@"\n' "$zig" >"$dir/zig-ranlib"
  chmod +x "$dir"/zig-*
}

# zig_build_options DIR TAG: pip's options for a wheel built with the
# wrappers in DIR: debug information stripped at install (the symbol tables,
# which name functions in fault reports, stay), one build folder per TAG, and
# no compiler cache (zig keeps its own).
zig_build_options() {
  local dir=$1 tag=$2
  echo -C cmake.define.CMAKE_C_COMPILER="$dir/zig-cc" \
    -C cmake.define.CMAKE_CXX_COMPILER="$dir/zig-c++" \
    -C cmake.define.CMAKE_AR="$dir/zig-ar" -C cmake.define.CMAKE_RANLIB="$dir/zig-ranlib" \
    -C cmake.define.CMAKE_CXX_COMPILER_LAUNCHER= -C cmake.define.CMAKE_C_COMPILER_LAUNCHER= \
    -C cmake.define.MORVA_STRIP_DEBUG=ON -C build-dir="build/zig-$tag"
}
