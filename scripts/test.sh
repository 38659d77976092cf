#!/usr/bin/env bash
# Checks the formatting, builds vq and runs every test: a release build, then once more under
# AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz target for a short bounded time.
# A stage that fails does not stop the ones after it (only the tests of a build that failed are
# not run): every failure is listed at the end, and then the script fails.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
# Many tests wait on processes and sockets more than they compute: twice as many run at once
# as there are cores, so that a small machine's cores are kept busy.
parallel=$((2 * jobs))

failures=()
# stage <name> <command...>: runs one stage and notes it when it fails; its exit code.
stage() {
  local name=$1
  shift
  echo "== $name" >&2
  "$@"
  local code=$?
  ((code == 0)) || failures+=("$name (exit code $code)")
  return "$code"
}

# run_tests <name> <build folder>: runs a build's tests and notes the names of those that failed.
run_tests() {
  local name=$1 build=$2
  if ! stage "$name" ctest --test-dir "$build" --output-on-failure -j "$parallel"; then
    local log=$build/Testing/Temporary/LastTestsFailed.log names=()
    [ -f "$log" ] && mapfile -t names < <(sed 's/^[0-9]*:/  /' "$log")
    failures+=("${names[@]}")
  fi
}

# Without the packages nothing below can run.
scripts/setup.sh || {
  echo "scripts/test.sh: installing the packages failed; nothing was built or tested" >&2
  exit 1
}
# The format check first: it takes seconds, the builds take minutes.
stage "format check" scripts/format.sh --check
stage "release build" scripts/setup.sh build && run_tests "release tests" build

# Debug keeps assertions on; -O1 and line tables only keep the build quick.
stage "sanitizer build" scripts/setup.sh build-asan -DVQ_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
  "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" &&
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests "sanitizer tests" build-asan

stage "fuzz" scripts/fuzz.sh 20

if ((${#failures[@]})); then
  echo "scripts/test.sh: these stages failed:" >&2
  printf '  %s\n' "${failures[@]}" >&2
  exit 1
fi
echo "scripts/test.sh: every stage passed" >&2
