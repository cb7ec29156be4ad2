#!/usr/bin/env bash
# timvram --match's whole run against its goal: 5,000 TIMs of a 700 MiB image (a third in place
# in the VRAM, a third moved, a third absent) against one VRAM, at most 5 s. No peer does this:
# the goal only. The image is read from the page cache (it is read once before the runs).
# Usage: bench/peers-match.sh BUILD_DIR
runs=3
source "$(dirname "$0")/peers.sh"
timvram=$build/tools/timvram
need "$timvram" "$build/bench/mkmatchbench"

"$build/bench/mkmatchbench" image.bin 700 5000 vram.bin
cat image.bin >/dev/null
"$timvram" --load vram.bin --match image.bin >match.txt
tail -1 match.txt | grep -q '^image.bin: 5000 TIMs: 1667 in-place, 1667 moved, 0 partial, 1666 absent$' ||
    { echo "peers-match: the run did not place the 5,000 TIMs" >&2; tail -1 match.txt >&2; exit 1; }
TIMEFORMAT='%3R'
wall=$({ time (for ((i = 0; i < runs; i++)); do "$timvram" --load vram.bin --match image.bin >/dev/null; done); } 2>&1)
awk -v t="$wall" -v r="$runs" 'BEGIN { s = t / r; printf "%-40s %8.3fs a run   %s (goal <= 5s)\n",
    "--match, 5,000 TIMs of 700 MiB", s, (s <= 5 ? "goal met" : "GOAL MISSED") }'
cpu_s=$(cpu "$timvram" --load vram.bin --match image.bin)
awk -v t="$cpu_s" -v r="$runs" 'BEGIN { printf "%-40s %8.3fs of CPU a run\n", "", t / r }'
