#!/usr/bin/env bash
# timvram's whole runs, as CPU seconds a run against its goals: 1,000 TIMs of a game's layout
# (4-bit textures tiled over VRAM, their CLUTs in rows at y 480) composed and checked in one run,
# the same for the benchmark batch (1,000 textures piled on 16 columns: overlaps everywhere),
# and --view 4bit of a whole dump written as a PNG. No peer does this: no ratio, only the goals.
# Usage: bench/peers-vram.sh BUILD_DIR
runs=5
source "$(dirname "$0")/peers.sh"
tool=$build/tools/timvram
need "$tool"

# goal NAME SECONDS_FOR_RUNS GOAL: one line, the CPU seconds of one run against the goal.
goal() {
    local name=$1 total=$2 limit=$3
    awk -v n="$name" -v t="$total" -v r="$runs" -v g="$limit" 'BEGIN {
        s = t / r; printf "%-40s %8.3fs a run   %s (goal < %ss)\n", n, s,
        (s < g ? "goal met" : "GOAL MISSED"), g }'
}

# The game's layout, cut out of a dump of random words by timvram itself: texture i is 16 x 16
# words at (i % 64) x 16, (i / 64) x 16, its CLUT 16 words at (i % 64) x 16, 480 + i / 64.
head -c 1048576 /dev/urandom >random.bin
mkdir layout
for ((i = 0; i < 1000; i++)); do
    "$tool" --load random.bin --extract $((i % 64 * 16)),$((i / 64 * 16)),16,16 --bpp 4 \
        --clut $((i % 64 * 16)),$((480 + i / 64)) -o "$(printf 'layout/t%04d.tim' $i)" >/dev/null
done
mkdir batch
"$build/bench/mkbench" batch batch

# Each must really have composed every file, or the times mean nothing.
"$tool" --json layout/*.tim >layout.json
tail -1 layout.json | grep -q '"files":1000,"words_used":272000,' ||
    { echo "peers-vram: the layout run did not compose 1,000 TIMs cleanly" >&2; exit 1; }
# The piled batch has problems (status 1): its figures are of runs that report them all.
tolerate() { "$@" || true; }
tolerate "$tool" --json batch/*.tim >batch.json
tail -1 batch.json | grep -q '"files":1000,' ||
    { echo "peers-vram: the batch run did not compose 1,000 TIMs" >&2; exit 1; }
"$tool" --load random.bin --view 4bit -o view4.png >/dev/null && [ -s view4.png ] ||
    { echo "peers-vram: --view 4bit wrote nothing" >&2; exit 1; }

goal "timvram, 1000 TIMs of a layout" "$(cpu "$tool" layout/*.tim)" 1
goal "timvram --json, 1000 TIMs of a layout" "$(cpu "$tool" --json layout/*.tim)" 1
goal "timvram, 1000 TIMs piled up" "$(cpu tolerate "$tool" batch/*.tim)" 1
goal "timvram --json, 1000 TIMs piled up" "$(cpu tolerate "$tool" --json batch/*.tim)" 1
goal "timvram --view 4bit -o, a whole dump" "$(cpu "$tool" --load random.bin --view 4bit -o view4.png)" 0.1
goal "timvram --bin, 1000 TIMs of a layout" "$(cpu "$tool" layout/*.tim --bin out.bin)" 1
