#!/usr/bin/env bash
# The interpreters that neither pyenv nor this machine's Debian provides,
# made only from Debian's packages and cached outside the clone, keyed by
# version, in MORVA_INTERPRETERS (default /var/cache/morva-interpreters):
#
#   scripts/interpreters.sh python3.13t       free-threaded CPython 3.13, built
#                                             from Debian 13's source package;
#                                             prints its python
#   scripts/interpreters.sh python3.13t-tsan  the same, built with
#                                             ThreadSanitizer; prints its python
#   scripts/interpreters.sh run3.14 CMD...    runs CMD as root in a Debian
#                                             unstable chroot that has CPython
#                                             3.14, with the working directory
#                                             bound at /project and CMD run there
#
# A cached interpreter counts only once its build has finished (a stamp file
# says so); a build cut short starts again. Needs root (apt-get, debootstrap,
# mount).
set -euo pipefail
source "$(dirname "$0")/common.sh"

ARCHIVE=${MORVA_DEBIAN_ARCHIVE:-http://deb.debian.org/debian}
CACHE=${MORVA_INTERPRETERS:-/var/cache/morva-interpreters}
KEYRING=/usr/share/keyrings/debian-archive-keyring.gpg
mkdir -p "$CACHE"

log() { printf '[interpreters] %s\n' "$*" >&2; }

# The upstream tarball of Debian 13's python3.13, fetched through a private
# apt configuration with a deb-src line for trixie: the system's sources stay
# as they are.
python313_source() {
  local apt=$CACHE/apt-trixie-source
  local found
  found=$(ls "$apt"/download/python3.13_*.orig.tar.xz 2>/dev/null | head -n 1 || true)
  if [ -n "$found" ]; then echo "$found"; return; fi
  mkdir -p "$apt"/lists/partial "$apt"/cache/archives/partial "$apt"/download
  echo "deb-src [signed-by=$KEYRING] $ARCHIVE trixie main" >"$apt/sources.list"
  local options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
                 -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache")
  log "fetching python3.13's source from trixie"
  apt-get "${options[@]}" -qq update
  (cd "$apt/download" && apt-get "${options[@]}" -qq source --download-only python3.13/trixie >&2)
  ls "$apt"/download/python3.13_*.orig.tar.xz | head -n 1
}

# build_cpython NAME CONFIGURE-OPTION...: builds and installs CPython 3.13
# into $CACHE/NAME, once.
build_cpython() {
  local name=$1
  shift
  local prefix=$CACHE/$name
  # The stamp holds the configure options: other options build again.
  if [ "$(cat "$prefix/.built" 2>/dev/null)" = "$*" ]; then
    echo "$prefix/bin/python3.13t"
    return
  fi
  ensure_debs build-essential pkg-config libssl-dev zlib1g-dev libbz2-dev libffi-dev \
    liblzma-dev libsqlite3-dev libreadline-dev uuid-dev libgdbm-dev libncurses-dev
  local tarball work
  tarball=$(python313_source)
  work=$(mktemp -d)
  trap 'rm -rf "$work"' RETURN
  rm -rf "$prefix"
  log "building $name from $(basename "$tarball") (several minutes)"
  tar -xf "$tarball" -C "$work" --strip-components=1
  (
    cd "$work"
    ./configure -q --prefix="$prefix" --disable-gil --with-ensurepip=install "$@" >&2
    make -s -j"$(nproc)" >"$work/make.log" 2>&1 || { tail -n 40 "$work/make.log" >&2; exit 1; }
    make -s install >"$work/install.log" 2>&1 || { tail -n 40 "$work/install.log" >&2; exit 1; }
  )
  echo "$*" >"$prefix/.built"
  echo "$prefix/bin/python3.13t"
}

# The Debian unstable chroot with CPython 3.14 and a compiler, once.
SID=$CACHE/sid-3.14

mounted=()
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  mounted=()
}
bind() {  # bind SOURCE TARGET [mount options...]
  mkdir -p "$2"
  mount "${@:3}" "$1" "$2"
  mounted+=("$2")
}
enter_mounts() {
  trap unmount_all EXIT INT TERM
  bind /proc "$SID/proc" --bind
  bind /sys "$SID/sys" --rbind
  bind /dev "$SID/dev" --rbind
  bind /dev/pts "$SID/dev/pts" --bind
  bind tmpfs "$SID/dev/shm" -t tmpfs
  cp /etc/resolv.conf "$SID/etc/resolv.conf"
  # The host's CA bundle: pip inside reaches the package index through it.
  cp /etc/ssl/certs/ca-certificates.crt "$SID/etc/morva-ca-bundle.crt"
}

make_sid() {
  if [ -f "$SID/.built" ]; then return; fi
  ensure_debs debootstrap
  rm -rf "$SID"
  log "making a Debian unstable chroot for CPython 3.14 (a few minutes)"
  debootstrap --variant=minbase --keyring="$KEYRING" sid "$SID" "$ARCHIVE" >/dev/null
  (
    enter_mounts
    # Unstable's Release file may be past its Valid-Until on the archive.
    chroot "$SID" apt-get -qq -o Acquire::Check-Valid-Until=false update
    chroot "$SID" env DEBIAN_FRONTEND=noninteractive apt-get -qq install -y \
      --no-install-recommends python3.14 python3.14-venv python3.14-dev g++ make \
      ca-certificates >/dev/null
  )
  touch "$SID/.built"
}

run314() {
  make_sid
  local project=$PWD
  enter_mounts
  bind "$project" "$SID/project" --bind
  local quoted
  quoted=$(printf '%q ' "$@")
  chroot "$SID" env -i HOME=/root LANG=C.UTF-8 PATH=/usr/local/bin:/usr/bin:/bin \
    PIP_CERT=/etc/morva-ca-bundle.crt SSL_CERT_FILE=/etc/morva-ca-bundle.crt \
    PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_DEFAULT_TIMEOUT=180 \
    MORVA_FUZZ_SECONDS="${MORVA_FUZZ_SECONDS:-}" \
    bash -c "cd /project && $quoted"
}

case "${1:-}" in
  # A shared libpython, as pyenv builds it, so that programs that embed
  # Python (the tests build one) export the whole C API to extension modules.
  python3.13t) build_cpython cpython-3.13t --enable-shared \
    LDFLAGS="-Wl,-rpath,$CACHE/cpython-3.13t/lib" ;;
  python3.13t-tsan) build_cpython cpython-3.13t-tsan --with-thread-sanitizer ;;
  run3.14) shift; run314 "$@" ;;
  *) echo "usage: $0 python3.13t | python3.13t-tsan | run3.14 CMD..." >&2; exit 2 ;;
esac
