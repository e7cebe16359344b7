#!/usr/bin/env bash
# The interpreters that neither pyenv nor this machine's Debian provides,
# made only from Debian's packages and cached outside the clone, keyed by
# version and build options, in MORVA_INTERPRETERS (default
# /var/cache/morva-interpreters):
#
#   scripts/interpreters.sh python3.13t       free-threaded CPython 3.13, built
#                                             from Debian 13's source package
#                                             and installed; prints its python
#   scripts/interpreters.sh python3.13t-tsan  the same source built with
#                                             ThreadSanitizer at -O1 and run
#                                             from its build tree (no install,
#                                             no pip, no bytecode); prints its
#                                             python
#   scripts/interpreters.sh sid               makes the Debian unstable chroot
#                                             that has CPython 3.14
#   scripts/interpreters.sh run3.14 CMD...    runs CMD as root in that chroot,
#                                             with the working directory bound
#                                             at /project and CMD run there;
#                                             what CMD writes there belongs to
#                                             the caller afterwards
#
# A cached interpreter counts only once its build has finished (a stamp file
# holding its options says so); a build cut short, or one with other
# options, starts again. The Debian archive is the one this machine's apt
# uses. Needs root (apt-get, debootstrap, mount, chroot).
set -euo pipefail
source "$(dirname "$0")/common.sh"

CACHE=$(interpreter_cache)
KEYRING=/usr/share/keyrings/debian-archive-keyring.gpg
mkdir -p "$CACHE"

log() { printf '[interpreters] %s\n' "$*" >&2; }

# The Debian archive this machine's apt reads its main suite from.
debian_archive() {
  local archive
  archive=$(apt-cache policy | awk '
    $2 ~ /^https?:\/\// { url = $2; next }
    /release / && /o=Debian,/ && /l=Debian,/ && url != "" { print url; exit }')
  if [ -z "$archive" ]; then
    echo "no Debian archive in this machine's apt configuration (apt-cache policy)" >&2
    return 1
  fi
  echo "$archive"
}

# The source of Debian 13's python3.13, unpacked once into $CACHE/src-3.13
# through a private apt configuration with a deb-src line for trixie: the
# system's sources stay as they are. Both builds below share it.
python313_source() {
  local tree=$CACHE/src-3.13
  if [ -f "$tree/.unpacked" ]; then echo "$tree"; return; fi
  local apt=$CACHE/apt-trixie-source archive found
  archive=$(debian_archive)
  mkdir -p "$apt"/lists/partial "$apt"/cache/archives/partial "$apt"/download
  echo "deb-src [signed-by=$KEYRING] $archive trixie main" >"$apt/sources.list"
  local options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
                 -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache")
  found=$(find "$apt/download" -name 'python3.13_*.orig.tar.xz' 2>/dev/null | head -n 1)
  if [ -z "$found" ]; then
    log "fetching python3.13's source from trixie"
    apt-get "${options[@]}" -qq update
    (cd "$apt/download" && apt-get "${options[@]}" -qq source --download-only python3.13/trixie \
      >/dev/null 2>&1)
    found=$(find "$apt/download" -name 'python3.13_*.orig.tar.xz' | head -n 1)
  fi
  rm -rf "$tree"
  mkdir -p "$tree"
  tar -xf "$found" -C "$tree" --strip-components=1
  touch "$tree/.unpacked"
  echo "$tree"
}

cpython_build_debs() {
  ensure_debs build-essential pkg-config libssl-dev zlib1g-dev libbz2-dev libffi-dev \
    liblzma-dev libsqlite3-dev libreadline-dev uuid-dev libgdbm-dev libncurses-dev
}

# build_cpython NAME INSTALL CONFIGURE-OPTION...: builds the shared source in
# $CACHE/build-NAME, out of tree; with INSTALL=yes installs it into
# $CACHE/NAME too. Prints the python to run.
build_cpython() {
  local name=$1 install=$2
  shift 2
  local build=$CACHE/build-$name prefix=$CACHE/$name stamp key lock
  key="$install $*"
  if [ "$install" = yes ]; then stamp=$prefix/.built; else stamp=$build/.built; fi
  local python=$prefix/bin/python3.13t
  [ "$install" = yes ] || python=$build/python
  # One build at a time: the test command's two lanes may both ask.
  exec {lock}>"$CACHE/.lock-$name"
  flock "$lock"
  if [ "$(cat "$stamp" 2>/dev/null)" = "$key" ]; then
    echo "$python"
    return
  fi
  cpython_build_debs
  local tree
  tree=$(python313_source)
  rm -rf "$build" "$prefix"
  mkdir -p "$build"
  log "building $name (a few minutes)"
  (
    cd "$build"
    "$tree/configure" -q --prefix="$prefix" --disable-gil "$@" >"$build/configure.log" 2>&1 ||
      { tail -n 40 "$build/configure.log" >&2; exit 1; }
    make -s -j"$(nproc)" >"$build/make.log" 2>&1 || { tail -n 40 "$build/make.log" >&2; exit 1; }
    if [ "$install" = yes ]; then
      make -s install >"$build/install.log" 2>&1 || { tail -n 40 "$build/install.log" >&2; exit 1; }
    fi
  )
  echo "$key" >"$stamp"
  echo "$python"
}

# The Debian unstable chroot with CPython 3.14 and a compiler, once.
SID=$CACHE/sid-3.14

# The binds a chroot needs, made inside a private mount namespace (below):
# they vanish with it, and neither another run's binds nor its unmounting
# reach them, so runs may overlap.
bind() {  # bind SOURCE TARGET [mount options...]
  mkdir -p "$2"
  mount "${@:3}" "$1" "$2"
}
enter_mounts() {
  bind /proc "$SID/proc" --bind
  bind /sys "$SID/sys" --rbind
  bind /dev "$SID/dev" --rbind
  bind /dev/pts "$SID/dev/pts" --bind
  bind tmpfs "$SID/dev/shm" -t tmpfs
  # zig and its cache, at the paths the host has them (scripts/common.sh).
  mkdir -p "$(zig_home)"
  bind "$(zig_home)" "$SID$(zig_home)" --bind
  cp /etc/resolv.conf "$SID/etc/resolv.conf"
  # The host's CA bundle: pip inside reaches the package index through it.
  cp /etc/ssl/certs/ca-certificates.crt "$SID/etc/morva-ca-bundle.crt"
}

# private FUNCTION ARG...: runs this script's FUNCTION in a mount namespace
# of its own, whose mounts propagate nowhere and end with it.
private() {
  unshare --mount --propagation private bash "$0" --private "$@"
}

# The lock is let go before the caller goes on: the runs in the chroot may
# overlap.
make_sid() {
  local lock
  exec {lock}>"$CACHE/.lock-sid"
  flock "$lock"
  make_sid_locked
  exec {lock}>&-
}
make_sid_locked() {
  if [ -f "$SID/.built" ]; then return; fi
  ensure_debs debootstrap
  local archive
  archive=$(debian_archive)
  rm -rf "$SID"
  log "making a Debian unstable chroot for CPython 3.14 (a few minutes)"
  debootstrap --variant=minbase --keyring="$KEYRING" sid "$SID" "$archive" >/dev/null
  private sid_packages
  touch "$SID/.built"
}

sid_packages() {
  enter_mounts
  # Unstable's Release file may be past its Valid-Until on the archive.
  chroot "$SID" apt-get -qq -o Acquire::Check-Valid-Until=false update
  chroot "$SID" env DEBIAN_FRONTEND=noninteractive apt-get -qq install -y \
    --no-install-recommends python3.14 python3.14-venv python3.14-dev g++ make \
    ca-certificates >/dev/null
}

run314() {
  local project=$PWD owner
  owner=$(stat -c %u:%g "$project")
  enter_mounts
  bind "$project" "$SID/project" --bind
  local quoted status=0
  quoted=$(printf '%q ' "$@")
  chroot "$SID" env -i HOME=/root LANG=C.UTF-8 PATH=/usr/local/bin:/usr/bin:/bin \
    PIP_CERT=/etc/morva-ca-bundle.crt SSL_CERT_FILE=/etc/morva-ca-bundle.crt \
    PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_DEFAULT_TIMEOUT=180 \
    MORVA_FUZZ_SECONDS="${MORVA_FUZZ_SECONDS:-}" MORVA_INTERPRETERS="$CACHE" \
    ZIG_GLOBAL_CACHE_DIR="${ZIG_GLOBAL_CACHE_DIR:-}" \
    bash -c "cd /project && $quoted" || status=$?
  # What the chroot wrote into the checkout (virtual environments, builds)
  # belongs to the checkout's owner, not to root.
  chown -R "$owner" "$project"/.venv/*314* "$project/build" 2>/dev/null || true
  return "$status"
}

case "${1:-}" in
  # A shared libpython, as pyenv builds it, so that programs that embed
  # Python (the tests build one) export the whole C API to extension modules.
  python3.13t)
    build_cpython cpython-3.13t yes --enable-shared --with-ensurepip=install \
      LDFLAGS="-Wl,-rpath,$CACHE/cpython-3.13t/lib" ;;
  # ThreadSanitizer slows what it instruments by an order of magnitude: only
  # the interpreter itself, at -O1, with no test modules, no pip and no
  # install (which would compile the standard library under it).
  python3.13t-tsan)
    build_cpython cpython-3.13t-tsan no --with-thread-sanitizer --without-ensurepip \
      --disable-test-modules OPT="-DNDEBUG -fwrapv -O1" ;;
  sid) make_sid ;;
  run3.14) shift; make_sid; private run314 "$@" ;;
  --private) shift; "$@" ;;
  *) echo "usage: $0 python3.13t | python3.13t-tsan | sid | run3.14 CMD..." >&2; exit 2 ;;
esac
