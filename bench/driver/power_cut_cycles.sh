#!/usr/bin/env bash
# Power cuts under write load, many times over: the driver host is killed
# at random moments while a client writes, trims and flushes its disk, and
# every cycle checks the disk after the restart (see
# tests/driver/crash/power_cut_test.cpp). Prints the cycles run, the
# failures, how many restarts rebuilt the map by a rescan and the slowest
# recovery (host start to the disk's first answer).
#
#   bash bench/driver/power_cut_cycles.sh [cycles, default 1000] [seed]
#
# Builds the test configuration's harness and host (AddressSanitizer on).
set -euo pipefail
cd "$(dirname "$0")/../.."
cycles="${1:-1000}"
seed="${2:-$(date +%s)}"

cmake --preset test >/dev/null
cmake --build --preset test -j5 --target driver_crash_test nimbrel_kbl4 >/dev/null
QVO_POWER_CUT_CYCLES="$cycles" QVO_POWER_CUT_SEED="$seed" \
  build/test/tests/driver/driver_crash_test --gtest_brief=1 | grep -E "power cut cycles|Failure|FAILED|PASSED"
echo "seed $seed"
