#!/usr/bin/env bash
# tim2png on a folder of 1,000 small TIMs (the four pixel modes by turns) in one call, beside
# ImageMagick's `mogrify -format png` on the same folder, as a ratio of CPU time.
# Usage: bench/peers-batch.sh BUILD_DIR
# A thousand files a run: fewer runs than the single-picture comparisons.
runs=3
source "$(dirname "$0")/peers.sh"
mogrify=/usr/bin/mogrify
need "$build/tools/tim2png" "$mogrify"

mkdir batch ours theirs
"$build/bench/mkbench" batch batch

# Both must really have written every PNG, or the times mean nothing.
"$build/tools/tim2png" -q -o ours batch/*.tim
"$mogrify" -path theirs -format png batch/*.tim
[ "$(ls ours | wc -l)" -eq 1000 ] && [ "$(ls theirs | wc -l)" -eq 1000 ] ||
    { echo "peers-batch: a tool did not write 1,000 PNGs" >&2; exit 1; }

ratio "tim2png / mogrify, 1000 TIMs" "$(cpu "$build/tools/tim2png" -q -o ours batch/*.tim)" \
    "$(cpu "$mogrify" -path theirs -format png batch/*.tim)" 0.5
