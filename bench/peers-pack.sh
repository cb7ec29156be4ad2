#!/usr/bin/env bash
# timpack's whole runs, as CPU seconds a run against its goal: 1,000 PNG sprites and tiles of 16
# to 32 texels (a font and a 15-bit background among them) placed around 320 x 240 frame
# buffers, with and without --share-palettes, each layout checked by timvram. No peer does this:
# no ratio, only the goal; bench_pack sets the density beside other packers.
# Usage: bench/peers-pack.sh BUILD_DIR
runs=5
source "$(dirname "$0")/peers.sh"
pack=$build/tools/timpack
need "$pack" "$build/bench/mkpackbench" "$build/tools/timvram"

goal() {
    local name=$1 total=$2 limit=$3
    awk -v n="$name" -v t="$total" -v r="$runs" -v g="$limit" 'BEGIN {
        s = t / r; printf "%-44s %8.3fs a run   %s (goal < %ss)\n", n, s,
        (s < g ? "goal met" : "GOAL MISSED"), g }'
}

mkdir sprites
"$build/bench/mkpackbench" sprites 1000 32
# Each run must really have placed every texture, or the times mean nothing.
for share in "" --share-palettes; do
    "$pack" --fb 320x240 $share -o out sprites/*.png >summary.txt ||
        { echo "peers-pack: timpack $share did not place the 1,000 PNGs" >&2; exit 1; }
    grep -q '^1000 textures, ' summary.txt ||
        { echo "peers-pack: timpack $share: $(cat summary.txt)" >&2; exit 1; }
    "$build/tools/timvram" --fb 320x240 -q out/*.tim | tail -1 | grep -q ', 0 problems$' ||
        { echo "peers-pack: timvram finds problems in the layout of timpack $share" >&2; exit 1; }
    echo "timpack --fb 320x240 $share: $(cat summary.txt)"
    rm -rf out
done

goal "timpack, 1000 PNGs" "$(cpu "$pack" --fb 320x240 -o out sprites/*.png)" 1
goal "timpack --share-palettes, 1000 PNGs" \
    "$(cpu "$pack" --fb 320x240 --share-palettes -o out sprites/*.png)" 1
