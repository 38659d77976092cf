#!/usr/bin/env bash
# Browser upload speed as a user sees it: one big upload over loopback with curl to
# `vq receive`, beside the same curl upload to a plain sink that reads
# and drops the body (Python, on loopback), in turn, pair by pair (farm-bench --vs). Not run by
# the tests.
#
#   bench/web_upload_bench.sh [runs] [MiB]        (defaults 5, 2048)
#
# Printed: farm-bench's figures of both commands and their ratio (vq / sink: 1.25 means the
# upload to vq took 25 % longer), then vq receive's peak resident memory over all runs
# (VmHWM), and for scale the same pairs with cp of the file into the download folder in
# vq's place: the sink writes nothing, so the file system's own speed bounds what vq can
# reach. The goal: at least 0.8 of the sink's speed (a ratio of at most 1.25), with vq under
# 64 MiB. Every saved copy is compared with its source once, then each is deleted.
#
# curl sends the file as a browser does, as the raw body of a POST with its Content-Length;
# it streams it with -T, since --data-binary reads the whole file into memory first and
# refuses files above 1 GiB.
#
# Environment: VQ_BENCH_BUILD, a build folder holding cli/vq (default build);
# VQ_BENCH_TMP, where the temporary folder goes (default $TMPDIR or /tmp; it should be on a
# real disk, as a download folder is); VQ_BENCH_DOWNLOADS, the download folder (default one
# in the temporary folder; a folder on tmpfs such as /dev/shm/x leaves the disk out and
# measures the server alone).
set -euo pipefail

runs=${1:-5}
mib=${2:-2048}
root=$(cd "$(dirname "$0")/.." && pwd)
vq=${VQ_BENCH_BUILD:-$root/build}/cli/vq
[ -x "$vq" ] || { echo "no vq at $vq: build it first" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is needed" >&2; exit 1; }
command -v farm-bench >/dev/null || { echo "farm-bench is needed" >&2; exit 1; }

tmp=$(mktemp -d "${VQ_BENCH_TMP:-${TMPDIR:-/tmp}}/web-bench.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
  [ -z "${VQ_BENCH_DOWNLOADS:-}" ] || rm -f "$downloads/"*
}
trap cleanup EXIT

downloads=${VQ_BENCH_DOWNLOADS:-$tmp/downloads}
mkdir -p "$tmp"/{home,config,runtime,data} "$downloads"
chmod 700 "$tmp/runtime"
printf '{"download_dir": "%s", "tcp_port": 0}\n' "$downloads" >"$tmp/data/config.json"
echo "making a $mib MiB file of random bytes" >&2
head -c "$((mib * 1024 * 1024))" /dev/urandom >"$tmp/big.bin"

# The sink: one connection at a time, the head read to its blank line, the body dropped
# by its Content-Length, then 200.
cat >"$tmp/sink.py" <<'PY'
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0))
s.listen(8)
print(s.getsockname()[1], flush=True)
buf = bytearray(1 << 20)
while True:
    c, _ = s.accept()
    head = b""
    while b"\r\n\r\n" not in head:
        head += c.recv(65536)
    head, rest = head.split(b"\r\n\r\n", 1)
    length = next(int(l.split(b":")[1]) for l in head.split(b"\r\n")
                  if l.lower().startswith(b"content-length:"))
    left = length - len(rest)
    view = memoryview(buf)
    while left > 0:
        n = c.recv_into(view, min(left, len(buf)))
        if n == 0:
            break
        left -= n
    c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
    c.close()
PY
coproc SINK { exec /usr/bin/python3 "$tmp/sink.py"; }
pids+=("$SINK_PID")
read -r sink_port <&"${SINK[0]}"

env -i PARCELWICK_DIR="$tmp/data" HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" \
  XDG_RUNTIME_DIR="$tmp/runtime" VQ_NO_DISCOVERY=1 PATH=/usr/bin:/bin \
  "$vq" receive >"$tmp/receive.out" 2>"$tmp/receive.err" </dev/null &
vq_pid=$!
pids+=("$vq_pid")
for _ in $(seq 100); do
  grep -q "Press Ctrl+C" "$tmp/receive.out" 2>/dev/null && break
  sleep 0.1
done
url=$(sed -n 's/^    \(http:\/\/.*\)$/\1/p' "$tmp/receive.out" | head -1)
[ -n "$url" ] || { echo "vq receive did not start:" >&2; cat "$tmp/receive.err" >&2; exit 1; }
page=$(echo "$url" | sed 's|^http://[^/:]*|http://127.0.0.1|')

# One upload of the file; "Expect:" empty, so neither side waits for 100 Continue.
upload_vq="curl -sS -o /dev/null -H Expect: -X POST -T $tmp/big.bin $page/upload?name=big.bin"
upload_sink="curl -sS -o /dev/null -H Expect: -X POST -T $tmp/big.bin http://127.0.0.1:$sink_port/"

# Once by hand, to check what arrives.
$upload_vq
saved=$(ls "$downloads")
cmp "$tmp/big.bin" "$downloads/$saved" || { echo "the saved copy differs" >&2; exit 1; }
rm -f "$downloads/"*
sync

farm-bench -n "$runs" --timeout 3000 \
  --vs "$upload_sink" -- sh -c "$upload_vq && rm -f '$downloads/'*"

# The floor that the download folder's file system sets: cp of the same file into it, beside
# the same sink, which writes nothing.
echo "for scale: cp of the file into the download folder, beside the sink"
farm-bench -n "$runs" --timeout 3000 \
  --vs "$upload_sink" -- sh -c "cp '$tmp/big.bin' '$downloads/copy' && rm -f '$downloads/'*"

echo "vq receive peak resident memory: $(grep VmHWM /proc/$vq_pid/status | awk '{print $2, $3}')"
kill -INT "$vq_pid"
wait "$vq_pid" || true
