#!/usr/bin/env bash
# The driver host's disk against nbdkit's memory plugin of the same size, in
# one run, with fio's nbd engine: 4 KiB random writes and reads at queue
# depth 1 and 32 and 128 KiB sequential writes (IOPS, MiB/s, p99 latency and
# our share of nbdkit's); then the host's resident memory after writing
# 1 GiB, and the attach time of a clean start. One line per figure.
#
#   bash bench/platform/disk/nbd_bench.sh [seconds per job, default 15]
#
# Builds the release host first; runs in a private temporary folder (its
# card media are sparse files there) and removes it at the end.
set -euo pipefail
cd "$(dirname "$0")/../../.."
runtime="${1:-15}"

cmake --preset release >/dev/null
cmake --build --preset release --target nimbrel_kbl4 >/dev/null
host=build/release/src/driver/host/nimbrel_kbl4

work="$(mktemp -d /tmp/qvo-nbd-bench.XXXXXX)"
mkdir -m 700 "$work/state" "$work/dev"
export QVO_STATE_DIR="$work/state" QVO_DEV_DIR="$work/dev"
host_pid=""
kit_pid=""
cleanup() {
  [ -n "$host_pid" ] && kill -TERM "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null || true
  [ -n "$kit_pid" ] && kill "$kit_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Starts the host and waits until it runs; sets host_pid.
start_host() {
  "$host" --quiet --format-blank &
  host_pid=$!
  for _ in $(seq 1 3000); do
    grep -q "host running with" "$QVO_STATE_DIR/nimbrel_kbl4.log" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "the driver host did not start" >&2
  exit 1
}

start_host
uri="$(sed -n 's/.*host disk [^ ]* at //p' "$QVO_STATE_DIR/nimbrel_kbl4.log" | head -1)"
[ -n "$uri" ] || { echo "the driver host serves no disk" >&2; exit 1; }
size="$(nbdinfo --size "$uri")"

nbdkit --unix "$work/kit.sock" --foreground memory "size=$size" &
kit_pid=$!
for _ in $(seq 1 100); do [ -S "$work/kit.sock" ] && break; sleep 0.1; done
kit_uri="nbd+unix:///?socket=$work/kit.sock"

# One fio job; prints "iops MiB/s p99-µs" ("0 0 0" when the job failed).
job() {
  local target="$1" rw="$2" bs="$3" depth="$4"
  { fio --name=bench --ioengine=nbd --uri="$target" --rw="$rw" --bs="$bs" --iodepth="$depth" \
      --size=1g --time_based --runtime="$runtime" --ramp_time=2 --norandommap --randrepeat=0 \
      --output-format=json 2>/dev/null || true; } |
    python3 -c '
import json, sys
try:
    text = sys.stdin.read()
    job = json.loads(text[text.find("{"):])["jobs"][0]
except Exception:
    print("0 0 0")
    sys.exit(0)
side = job["write"] if job["write"]["io_bytes"] else job["read"]
p99 = side.get("clat_ns", {}).get("percentile", {}).get("99.000000", 0) / 1000
print("%.0f %.1f %.0f" % (side["iops"], side["bw"] / 1024, p99))'
}

# The read jobs read what the write jobs wrote before them.
for spec in "randwrite 4k 1" "randwrite 4k 32" "randread 4k 1" "randread 4k 32" "write 128k 32"; do
  set -- $spec
  read -r our_iops our_mib our_p99 <<<"$(job "$uri" "$1" "$2" "$3")"
  read -r kit_iops kit_mib kit_p99 <<<"$(job "$kit_uri" "$1" "$2" "$3")"
  share="$(python3 -c "print('%.0f' % (100.0 * $our_iops / max($kit_iops, 1)))")"
  echo "$1 $2 QD$3: ours $our_iops IOPS $our_mib MiB/s p99 ${our_p99} us; nbdkit memory $kit_iops IOPS $kit_mib MiB/s p99 ${kit_p99} us; our share ${share}% of nbdkit's IOPS"
done

# Resident memory of the host after 1 GiB more written.
fio --name=fill --ioengine=nbd --uri="$uri" --rw=write --bs=1m --iodepth=8 --offset=4g --size=1g \
    --output-format=terse >/dev/null 2>&1 || echo "(the 1 GiB write failed; see the host's log)"
echo "host resident memory after writing 1 GiB: $(awk '/VmRSS/ {print $2 " " $3}' /proc/$host_pid/status)"

# Attach time of a clean start: a fresh card, formatted and attached.
kill -TERM "$host_pid"; wait "$host_pid" || true; host_pid=""
rm -rf "$QVO_STATE_DIR"/* "$QVO_DEV_DIR"/*
start_host
python3 - "$QVO_STATE_DIR/nimbrel_kbl4.log" <<'PY'
import sys, datetime
lines = open(sys.argv[1]).read().splitlines()
def at(line):
    return datetime.datetime.strptime(line[:23], "%Y-%m-%dT%H:%M:%S.%f")
starts = [at(l) for l in lines if "Attempting to load Tarvex." in l]
done = [at(l) for l in lines if "successfully loaded and attached" in l]
if starts and done:
    print("attach time of a clean start (freshly formatted card): %.3f s" % (done[-1] - starts[-1]).total_seconds())
else:
    print("attach time of a clean start: the card did not attach")
PY
