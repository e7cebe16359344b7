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
    "$(python_for "$version")" -m venv "$dir"
    "$dir/bin/python" -m pip install -q --upgrade pip
  fi
}
