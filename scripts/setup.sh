#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the fuzz stage use (when
# missing); given a build directory, then configures and builds that tree.
# Usage: scripts/setup.sh [<build-dir> [extra cmake arguments...]]
# VQ_PACKAGES=build installs only what the build needs. VQ_BUILD_TARGET, when set, builds
# only those targets (separated by spaces).
set -euo pipefail

# What building vq and the service needs (GoogleTest too: the build tree defines the tests).
packages=(build-essential cmake ninja-build pkg-config libasio-dev libssl-dev libutf8proc-dev
  libqrcodegencpp-dev libcurl4-openssl-dev libgtest-dev libgmock-dev)
# What the tests add, unless VQ_PACKAGES=build. clang and its runtime: the fuzz targets;
# clang-format-14: the format check. zbar-tools, minisign, python3-gi and gir1.2-glib-2.0: tests
# that check our output with Debian's tools (QR codes read back, feeds signed, desktop entries
# read by GLib); iproute2 and python3-zeroconf: the discovery tests on a LAN of network
# namespaces, against Debian's own mDNS/DNS-SD implementation; tmux and python3-pyte: the
# interactive screen's end-to-end tests (a terminal to drive it in, a terminal emulator to
# check the modes it leaves behind); chromium: a real browser uploads through vq receive's
# page, headless.
if [ "${VQ_PACKAGES:-}" != build ]; then
  packages+=(clang libclang-rt-14-dev clang-format-14 zbar-tools minisign python3-gi
    gir1.2-glib-2.0 iproute2 python3-zeroconf tmux python3-pyte chromium)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "installing: ${missing[*]}" >&2
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

(($#)) || exit 0
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
shift
cmake -S "$root" -B "$root/$build" -G Ninja "$@" >/dev/null
read -ra targets <<<"${VQ_BUILD_TARGET:-}"
cmake --build "$root/$build" ${targets[@]:+--target "${targets[@]}"}
