#!/usr/bin/env bash
# Recovery time of the driver host's card as a function of the data
# written: for each size the disk is written sequentially (128 KiB
# requests) from a fresh card, then the host is stopped two ways and
# started again, and the time from the start to the disk's first answer
# is measured: after a power cut (kill -9: the attach rebuilds the map by
# a rescan) and after a clean stop (SIGTERM: the attach loads the
# checkpoint). One line per size.
#
#   bash bench/driver/recovery_time.sh [sizes in MiB, default "256 1024 4096"]
#
# Builds the release host first; runs in a private temporary folder (the
# card media are sparse files there) and removes it at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
sizes="${1:-256 1024 4096}"

cmake --preset release >/dev/null
cmake --build --preset release --target nimbrel_kbl4 >/dev/null
host="$PWD/build/release/src/driver/host/nimbrel_kbl4"

work="$(mktemp -d /tmp/qvo-recovery-bench.XXXXXX)"
host_pid=""
cleanup() {
  [ -n "$host_pid" ] && kill -KILL "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Starts the host; prints the milliseconds until its disk answers.
start_host() {
  local log="$QVO_STATE_DIR/nimbrel_kbl4.log"
  : > "$log"
  local begin
  begin="$(date +%s%N)"
  "$host" --quiet --format-blank &
  host_pid=$!
  for _ in $(seq 1 36000); do
    if grep -q "host running with" "$log" 2>/dev/null; then
      uri="$(sed -n 's/.*host disk [^ ]* at //p' "$log" | head -1)"
      if [ -n "$uri" ] && nbdinfo --size "$uri" >/dev/null 2>&1; then
        echo $(( ($(date +%s%N) - begin) / 1000000 ))
        return 0
      fi
    fi
    sleep 0.05
  done
  echo "the driver host did not serve its disk" >&2
  exit 1
}

stop_host() {
  kill -"$1" "$host_pid"
  wait "$host_pid" 2>/dev/null || true
  host_pid=""
}

for mib in $sizes; do
  rm -rf "$work/state" "$work/dev"
  mkdir -m 700 "$work/state" "$work/dev"
  export QVO_STATE_DIR="$work/state" QVO_DEV_DIR="$work/dev"
  # The attach at load rescans an unclean log.
  cat > "$QVO_STATE_DIR/registry.json" <<'JSON'
{"format": 1, "keys": [{"path": "SYSTEM\\CurrentControlSet\\Services\\nimbrel_kbl4\\Parameters",
  "values": [{"name": "AUTO_ATTACH", "type": "REG_DWORD", "data": 2}]}]}
JSON
  chmod 600 "$QVO_STATE_DIR/registry.json"
  start_host >/dev/null
  fio --name=fill --ioengine=nbd --uri="$uri" --rw=write --bs=128k --size="${mib}M" \
    --iodepth=1 --end_fsync=1 >/dev/null
  stop_host KILL
  rescan_ms="$(start_host)"
  grep -q "unclean shutdown detected" "$QVO_STATE_DIR/nimbrel_kbl4.log" || rescan_ms="$rescan_ms (no rescan?)"
  stop_host TERM
  checkpoint_ms="$(start_host)"
  stop_host TERM
  echo "${mib} MiB written: recovery after a power cut (rescan) ${rescan_ms} ms; after a clean stop (checkpoint) ${checkpoint_ms} ms"
done
