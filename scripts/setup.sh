#!/usr/bin/env bash
# Installs what Quarrow Tamsel needs on Debian 12, builds it, then either starts
# the viewer ("run") or runs every test ("test"). Safe to run again.
set -euo pipefail

mode=${1:-}
case "$mode" in run|test) ;; *) echo "usage: $0 run|test" >&2; exit 2 ;; esac

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

# What building and running the viewer needs; the tests add their framework,
# the real clients they check outputs with (ffmpeg, ffprobe), an X server and
# a window manager to read the wait window from the screen with (Xvfb, openbox)
# and the fuzzing toolchain.
packages=(
  build-essential cmake pkg-config
  qt6-base-dev libgl-dev libxcb1-dev
  libturbojpeg0-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  fonts-liberation fonts-dejavu-extra
)
if [[ $mode == test ]]; then
  packages+=(libgtest-dev googletest ffmpeg xvfb openbox clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  # Root installs directly; anyone else through sudo, which may ask for their
  # password. Without either, say once what root has to run.
  install_cmd="apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
  if ((EUID == 0)); then
    as_root=(env DEBIAN_FRONTEND=noninteractive)
  elif command -v sudo >/dev/null && { sudo -n true 2>/dev/null || { [[ -t 0 ]] && sudo -v; }; }; then
    as_root=(sudo env DEBIAN_FRONTEND=noninteractive)
  else
    echo "$0: cannot install missing packages (needs root, or sudo from a terminal); as root run: $install_cmd, then run this again" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  "${as_root[@]}" apt-get update -q
  "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc)

build() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

if [[ $mode == run ]]; then
  build build -DQUARROW_BUILD_TESTS=OFF -DQUARROW_BUILD_BENCH=OFF
  exec ./build/bin/quarrow-tamsel
fi

build build
(cd build && ctest --output-on-failure -j "$jobs" --timeout 600)

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
# Tests labelled "slow" (long ffmpeg encodes and decodes, which spend their time
# in the uninstrumented codec libraries) ran above and are left out here.
# Leak detection stays on for everything. No single allocation may exceed
# 2 GB: sizes read from a file must not reserve gigabytes for a few kilobytes.
build build-asan -DQUARROW_SANITIZE=ON -DQUARROW_BUILD_BENCH=OFF
(
  cd build-asan
  # intercept_tls_get_addr=0: up to GCC 13 the runtime's __tls_get_addr
  # interceptor takes a dynamic TLS block (one of a library loaded with
  # dlopen, as REELKIT and STILLKIT are) that happens to start 16 bytes into
  # a page for one with an old glibc header, and reads the words before it;
  # the leak checker's tracer then dies at exit ("Tracer caught signal 11")
  # now and then, after every test of the program has passed.
  export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:max_allocation_size_mb=2048:intercept_tls_get_addr=0
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  ctest --output-on-failure -j "$jobs" --timeout 900 -LE slow
)
