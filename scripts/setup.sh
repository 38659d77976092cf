#!/usr/bin/env bash
# Installs the Debian packages vq needs (when missing), then configures and builds one tree.
# Usage: scripts/setup.sh <build-dir> [extra cmake arguments...]
# VQ_BUILD_TARGET, when set, builds only those targets (separated by spaces).
set -euo pipefail

packages=(build-essential cmake ninja-build pkg-config libasio-dev libssl-dev
  libutf8proc-dev libqrcodegencpp-dev libfmt-dev libcurl4-openssl-dev libgtest-dev libgmock-dev
  libbenchmark-dev tmux iproute2 clang libclang-rt-14-dev zbar-tools minisign python3-gi
  gir1.2-glib-2.0)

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

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: setup.sh <build-dir> [cmake args...]}
shift
cmake -S "$root" -B "$root/$build" -G Ninja "$@" >/dev/null
read -ra targets <<<"${VQ_BUILD_TARGET:-}"
cmake --build "$root/$build" ${targets[@]:+--target "${targets[@]}"}
