#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number of seconds. The
# targets are independent: as many run side by side as there are cores, and each one's output
# is shown when all have ended (in full for one that failed).
# Usage: scripts/fuzz.sh [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
scripts=$root/scripts
VQ_BUILD_TARGET=fuzz "$scripts/setup.sh" build-fuzz -DVQ_FUZZ=ON -DBUILD_TESTING=OFF -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
logs=$root/build-fuzz/logs
mkdir -p "$logs"

# fuzz <target>: runs one target on its corpus and seeds, its output in logs/<name>.
fuzz() {
  local name corpus seeds=()
  name=$(basename "$1")
  corpus=$root/build-fuzz/corpus/$name
  mkdir -p "$corpus"
  [ -d "$root/fuzz/seeds/$name" ] && seeds=("$root/fuzz/seeds/$name")
  echo "fuzzing $name for ${seconds}s" >"$logs/$name"
  if ! "$1" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 \
    "$corpus" "${seeds[@]}" >>"$logs/$name" 2>&1; then
    echo "failed: $name" >>"$logs/$name"
    return 1
  fi
}

shopt -s nullglob
targets=("$root"/build-fuzz/fuzz/*_fuzz)
jobs=$(nproc)
running=0
failed=0
for target in "${targets[@]}"; do
  if ((running == jobs)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
  fuzz "$target" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
for target in "${targets[@]}"; do
  log=$logs/$(basename "$target")
  if grep -q '^failed: ' "$log"; then cat "$log"; else head -n 1 "$log"; tail -n 3 "$log"; fi
done
exit "$failed"
