# Shared set-up for the project's scripts: interpreters, Debian packages and
# virtual environments. Sourced, not run.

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
  echo "python$version not found: install CPython $version (pyenv install $version)" >&2
  return 1
}

# Installs the Debian packages that are missing.
ensure_debs() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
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

# zig_wrappers DIR ZIG: compiler wrappers in DIR that call the zig binary ZIG
# (from PyPI's ziglang) itself, for glibc 2.28: `python -m ziglang` fails
# under pip's build isolation, which hides the tools' environment.
zig_wrappers() {
  local dir=$1 zig=$2 target=x86_64-linux-gnu.2.28
  mkdir -p "$dir"
  printf '#!/bin/sh\nexec "%s" cc -target %s "$@"\n' "$zig" "$target" >"$dir/zig-cc"
  printf '#!/bin/sh\nexec "%s" c++ -target %s "$@"\n' "$zig" "$target" >"$dir/zig-c++"
  printf '#!/bin/sh\nexec "%s" ar "$@"\n' "$zig" >"$dir/zig-ar"
  printf '#!/bin/sh\nexec "%s" ranlib "$@"\n' "$zig" >"$dir/zig-ranlib"
  chmod +x "$dir"/zig-*
}

# zig_build_options DIR TAG: pip's options for a wheel built with the
# wrappers in DIR: debug information stripped at install (the symbol tables,
# which name functions in fault reports, stay), one build folder per TAG.
zig_build_options() {
  local dir=$1 tag=$2
  echo -C cmake.define.CMAKE_C_COMPILER="$dir/zig-cc" \
    -C cmake.define.CMAKE_CXX_COMPILER="$dir/zig-c++" \
    -C cmake.define.CMAKE_AR="$dir/zig-ar" -C cmake.define.CMAKE_RANLIB="$dir/zig-ranlib" \
    -C cmake.define.MORVA_STRIP_DEBUG=ON -C build-dir="build/zig-$tag"
}
