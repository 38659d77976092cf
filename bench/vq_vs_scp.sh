#!/usr/bin/env bash
# Transfer speed as a user sees it: `vq send` between two parcelwick-service processes on
# loopback, beside scp (and tar over ssh) of the same files to an sshd on loopback, in turn,
# in one run. Not run by the tests.
#
#   bench/vq_vs_scp.sh [rounds] [big file MiB] [small files]     (defaults 5, 1024, 10000)
#
# Each round sends one big file, then a folder of small 4 KiB files, once with vq and once
# with each yardstick, right after one another, so that a change in the machine's speed
# touches both sides of a pair; the ratios are taken pair by pair and their median printed.
# Every received copy is checked byte for byte against its source, then deleted.
#
# vq writes each received file through to the disk (data and folder entry synced) before it
# acknowledges it; scp and tar leave theirs in the kernel's cache. Between runs the script
# syncs, so that one run's writeback does not slow the next.
#
# Also printed: the CPU seconds (user + system) and peak resident memory of each service
# during each vq run, each service's resident memory when idle, the single-core speed of
# SHA-256 and ChaCha20-Poly1305, the speed of the disk when written through and synced (what
# the receiver needs before it acknowledges a file), and the secure channel against the bare
# cipher.
#
# Environment: VQ_BENCH_BUILD, the build folder (default build-bench, configured with
# -DVQ_BENCH=ON); VQ_BENCH_CMAKE_ARGS, more arguments for its configuration;
# VQ_BENCH_TMP, where the temporary folder goes (default $TMPDIR or /tmp; it should be on a
# real disk, as a download folder is).
set -euo pipefail

rounds=${1:-5}
big_mib=${2:-1024}
small_count=${3:-10000}

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VQ_BENCH_BUILD:-build-bench}
read -ra cmake_args <<<"${VQ_BENCH_CMAKE_ARGS:-}"

need=()
command -v sshd >/dev/null || [ -x /usr/sbin/sshd ] || need+=(openssh-server)
command -v scp >/dev/null || need+=(openssh-client)
if ((${#need[@]})); then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}"
fi
sshd_exe=$(command -v sshd || echo /usr/sbin/sshd)

VQ_BUILD_TARGET="vq parcelwick-service transfer_bench secure_channel_bench" \
  "$root/scripts/setup.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DVQ_BENCH=ON "${cmake_args[@]}" >&2
vq=$root/$build/cli/vq
service=$root/$build/cli/parcelwick-service

work=$(mktemp -d "${VQ_BENCH_TMP:-${TMPDIR:-/tmp}}/vq-vs-scp.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

say() { printf '%s\n' "$*"; }
fail() {
  printf 'vq_vs_scp: %s\n' "$*" >&2
  exit 1
}

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits up to 10 seconds for a file that matches the pattern $1; $2 says what it is, $3 is
# the log to quote if none comes.
await_file() {
  for _ in $(seq 100); do
    compgen -G "$1" >/dev/null && return 0
    sleep 0.1
  done
  fail "no $2 after 10 s ($1); its log ends: $(tail -n 3 "$3")"
}

# Seconds since the epoch, with nanoseconds.
now() { date +%s.%N; }
# $1 - $2, and $1 / $2, to three places.
minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a - b }'; }
divide() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b == 0 ? 0 : a / b) }'; }
# The median of the numbers given.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# CPU seconds (user + system) a process has used so far.
ticks=$(getconf CLK_TCK)
cpu_seconds() { sed 's/.*) //' "/proc/$1/stat" | awk -v t="$ticks" '{ printf "%.3f", ($12 + $13) / t }'; }
# Peak and current resident memory of a process, in MiB; the peak can be started over.
peak_mib() { awk '/^VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
rss_mib() { awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
reset_peak() { echo 5 >"/proc/$1/clear_refs"; }

say "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at the start"
"$root/$build/bench/transfer_bench" --primitives

# --- two services ---------------------------------------------------------------------------
mkdir -p "$work/runtime-alpha" "$work/runtime-bravo" "$work/home"
chmod 700 "$work/runtime-alpha" "$work/runtime-bravo"
bravo_port=$(free_port)
alpha_port=$(free_port)
# Writes the settings of device $1 listening on $2; $3 is its manual_peers list.
settings() {
  mkdir -p "$work/$1"
  printf '{"display_name":"%s","technical_name":"%s","download_dir":"%s","tcp_port":%s,"udp_port":%s,"manual_peers":%s,"auto_accept":true}\n' \
    "$1" "$1" "$work/$1-downloads" "$2" "$(free_port)" "$3" >"$work/$1/config.json"
}
settings alpha "$alpha_port" "[\"127.0.0.1:$bravo_port\"]"
settings bravo "$bravo_port" "[]"
in_world() { env PARCELWICK_DIR="$work/$1" XDG_RUNTIME_DIR="$work/runtime-$1" HOME="$work/home" VQ_NO_DISCOVERY=1 "${@:2}"; }
# bravo first: alpha dials it once at its start (then every two minutes).
for device in bravo alpha; do
  # env runs the service in its own place, so $! is the service's process.
  env PARCELWICK_DIR="$work/$device" XDG_RUNTIME_DIR="$work/runtime-$device" HOME="$work/home" \
    VQ_NO_DISCOVERY=1 "$service" >"$work/$device.log" 2>&1 &
  pids+=($!)
  # The service makes its socket once it listens.
  await_file "$work/runtime-$device/parcelwick-v2-*" "$device service" "$work/$device.log"
done
bravo_pid=${pids[0]}
alpha_pid=${pids[1]}
# alpha learns of bravo once it has dialled it.
for _ in $(seq 100); do
  in_world alpha "$vq" peers 2>/dev/null | grep -q bravo && break
  sleep 0.1
done
in_world alpha "$vq" peers | grep -q bravo ||
  fail "alpha does not see bravo after 10 s; its log ends: $(tail -n 3 "$work/alpha.log")"

# --- sshd on loopback with throw-away keys --------------------------------------------------
ssh_port=$(free_port)
mkdir -p "$work/ssh"
ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/user_key"
cp "$work/ssh/user_key.pub" "$work/ssh/authorized_keys"
# scp speaks SFTP; Debian's own sshd_config names this server.
sftp_server=/usr/lib/openssh/sftp-server
[ -x "$sftp_server" ] || sftp_server=internal-sftp
cat >"$work/ssh/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $ssh_port
HostKey $work/ssh/host_key
AuthorizedKeysFile $work/ssh/authorized_keys
PidFile $work/ssh/sshd.pid
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
StrictModes no
UsePAM no
Subsystem sftp $sftp_server
EOF
[ "$(id -u)" -ne 0 ] || mkdir -p /run/sshd
"$sshd_exe" -D -e -f "$work/ssh/sshd_config" 2>"$work/sshd.log" &
pids+=($!)
ssh_opts=(-i "$work/ssh/user_key" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null
  -o LogLevel=ERROR -o BatchMode=yes -c chacha20-poly1305@openssh.com)
user=$(id -un)
for _ in $(seq 100); do
  ssh "${ssh_opts[@]}" -p "$ssh_port" "$user@127.0.0.1" true 2>/dev/null && break
  sleep 0.1
done
ssh "${ssh_opts[@]}" -p "$ssh_port" "$user@127.0.0.1" true || fail "sshd does not answer (see $work/sshd.log)"

# --- the files ------------------------------------------------------------------------------
mkdir -p "$work/src/small" "$work/scp-dest"
head -c "$((big_mib * 1024 * 1024))" /dev/urandom >"$work/src/big.bin"
(cd "$work/src/small" && head -c "$((small_count * 4096))" /dev/urandom | split -b 4096 -a 6 -d - f)
sync
say "files: one of $big_mib MiB; $small_count of 4 KiB"
# What the disk takes when every byte must be on it before the end, as vq's receiver does:
# the big file written past the cache, then synced. The ceiling of the big file's speed.
disk_mb=$(dd if="$work/src/big.bin" of="$work/disk-check" bs=1M oflag=direct conv=fsync 2>&1 |
  awk '/copied/ { printf "%.0f", $1 / $(NF - 3) / 1e6 }')
rm -f "$work/disk-check"
sync
say "the disk, written through and synced: $disk_mb MB/s"
sleep 1
say "idle resident memory: alpha $(rss_mib "$alpha_pid") MiB, bravo $(rss_mib "$bravo_pid") MiB"

# --- runs -----------------------------------------------------------------------------------
# Runs the command given after a sync and sets `elapsed` to its seconds; fails as it fails.
timed() {
  local start
  sync
  start=$(now)
  "$@" || return
  elapsed=$(minus "$(now)" "$start")
}
# Checks that the source $2 arrived as $3 by $1, then empties the folder $4. ext4 without a
# journal passes over inodes freed in the last few seconds when it makes files, at a cost per
# file: the pause keeps one run's removals from slowing the next.
check_arrived() {
  [ -n "$3" ] && diff -r -q "$work/src/$2" "$3" >/dev/null || fail "$1: $2 did not arrive whole"
  rm -rf "${4:?}"/*
  sync
  sleep 6
}

# Each run sets `elapsed`, checks what arrived and removes it.
vq_cpu=()  # "alpha bravo" CPU seconds of the last vq run
vq_peak=() # "alpha bravo" peak MiB of the last vq run
run_vq() {
  local what=$1 a0 b0
  reset_peak "$alpha_pid"
  reset_peak "$bravo_pid"
  a0=$(cpu_seconds "$alpha_pid")
  b0=$(cpu_seconds "$bravo_pid")
  timed in_world alpha "$vq" send bravo "$work/src/$what" >"$work/vq-send.out" 2>&1 ||
    fail "vq send failed: $(tr '\r' '\n' <"$work/vq-send.out" | tail -n 2); alpha log: $(tail -n 3 "$work/alpha.log"); bravo log: $(tail -n 3 "$work/bravo.log")"
  vq_cpu=("$(minus "$(cpu_seconds "$alpha_pid")" "$a0")" "$(minus "$(cpu_seconds "$bravo_pid")" "$b0")")
  vq_peak=("$(peak_mib "$alpha_pid")" "$(peak_mib "$bravo_pid")")
  check_arrived vq "$what" "$(find "$work/bravo-downloads" -mindepth 1 -maxdepth 1 -name "*__$what")" \
    "$work/bravo-downloads"
}
run_scp() {
  timed scp -q -r -P "$ssh_port" "${ssh_opts[@]}" "$work/src/$1" "$user@127.0.0.1:$work/scp-dest/" ||
    fail "scp failed"
  check_arrived scp "$1" "$work/scp-dest/$1" "$work/scp-dest"
}
tar_ssh() {
  tar -C "$work/src" -cf - "$1" | ssh -p "$ssh_port" "${ssh_opts[@]}" "$user@127.0.0.1" "tar -C '$work/scp-dest' -xf -"
}
run_tar_ssh() {
  timed tar_ssh "$1" || fail "tar over ssh failed"
  check_arrived tar "$1" "$work/scp-dest/$1" "$work/scp-dest"
}

big_mb=$(awk -v m="$big_mib" 'BEGIN { print m * 1048576 / 1e6 }')
big_gib=$(awk -v m="$big_mib" 'BEGIN { print m / 1024 }')
declare -a big_vq big_scp big_ratio big_cpu small_vq small_scp small_tar small_ratio small_tar_ratio
declare -a peaks_alpha peaks_bravo
for round in $(seq "$rounds"); do
  run_vq big.bin
  t_vq=$elapsed
  cpu_sum=$(awk -v a="${vq_cpu[0]}" -v b="${vq_cpu[1]}" 'BEGIN { print a + b }')
  peaks_alpha+=("${vq_peak[0]}")
  peaks_bravo+=("${vq_peak[1]}")
  run_scp big.bin
  t_scp=$elapsed
  big_vq+=("$(divide "$big_mb" "$t_vq")")
  big_scp+=("$(divide "$big_mb" "$t_scp")")
  big_ratio+=("$(divide "$t_scp" "$t_vq")")
  big_cpu+=("$(divide "$cpu_sum" "$big_gib")")
  say "round $round, one $big_mib MiB file: vq ${big_vq[-1]} MB/s (cpu alpha ${vq_cpu[0]} s, bravo ${vq_cpu[1]} s; peak ${vq_peak[0]} / ${vq_peak[1]} MiB), scp ${big_scp[-1]} MB/s, vq/scp ${big_ratio[-1]}"

  run_vq small
  t_vq=$elapsed
  peaks_alpha+=("${vq_peak[0]}")
  peaks_bravo+=("${vq_peak[1]}")
  small_cpu="${vq_cpu[0]} / ${vq_cpu[1]}"
  run_scp small
  t_scp=$elapsed
  run_tar_ssh small
  t_tar=$elapsed
  small_vq+=("$(divide "$small_count" "$t_vq")")
  small_scp+=("$(divide "$small_count" "$t_scp")")
  small_tar+=("$(divide "$small_count" "$t_tar")")
  small_ratio+=("$(divide "$t_scp" "$t_vq")")
  small_tar_ratio+=("$(divide "$t_tar" "$t_vq")")
  say "round $round, $small_count files of 4 KiB: vq ${small_vq[-1]} files/s (cpu $small_cpu s; peak ${vq_peak[0]} / ${vq_peak[1]} MiB), scp -r ${small_scp[-1]} files/s, tar|ssh ${small_tar[-1]} files/s, vq/scp ${small_ratio[-1]}, vq/tar ${small_tar_ratio[-1]}"
done

say ""
say "medians of $rounds rounds (load $(cut -d' ' -f1-3 /proc/loadavg) at the end):"
say "  one $big_mib MiB file:   vq $(median "${big_vq[@]}") MB/s, scp $(median "${big_scp[@]}") MB/s, vq/scp $(median "${big_ratio[@]}"), vq/disk $(divide "$(median "${big_vq[@]}")" "$disk_mb")"
say "                          both services $(median "${big_cpu[@]}") CPU-s per GiB"
say "  $small_count files of 4 KiB: vq $(median "${small_vq[@]}") files/s, scp -r $(median "${small_scp[@]}") files/s, tar|ssh $(median "${small_tar[@]}") files/s"
say "                          vq/scp $(median "${small_ratio[@]}"), vq/tar $(median "${small_tar_ratio[@]}")"
say "  peak resident memory:   alpha $(median "${peaks_alpha[@]}") MiB (largest $(printf '%s\n' "${peaks_alpha[@]}" | sort -g | tail -n1)), bravo $(median "${peaks_bravo[@]}") MiB (largest $(printf '%s\n' "${peaks_bravo[@]}" | sort -g | tail -n1))"
say "  idle resident memory:   alpha $(rss_mib "$alpha_pid") MiB, bravo $(rss_mib "$bravo_pid") MiB"
say ""
"$root/$build/bench/secure_channel_bench" 1024
