#!/usr/bin/env bash
# Checks the formatting, builds vq and runs every test: a release build, then once more under
# AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz target for a short bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
# Many tests wait on processes and sockets more than they compute: twice as many run at once
# as there are cores, so that a small machine's cores are kept busy.
tests=$((2 * jobs))

# The packages first, then the format check: it takes seconds, the builds take minutes.
scripts/setup.sh
scripts/format.sh --check
scripts/setup.sh build
ctest --test-dir build --output-on-failure -j "$tests"

# Debug keeps assertions on; -O1 and line tables only keep the build quick.
scripts/setup.sh build-asan -DVQ_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$tests"

scripts/fuzz.sh 20
