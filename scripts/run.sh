#!/usr/bin/env bash
# Builds vq and parcelwick-service (installing the Debian packages the build needs, when
# missing) and runs vq with the given arguments.
# Usage: scripts/run.sh [vq arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
VQ_PACKAGES=build VQ_BUILD_TARGET="vq parcelwick-service" "$root/scripts/setup.sh" build >&2
exec "$root/build/cli/vq" "$@"
