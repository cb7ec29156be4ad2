#!/usr/bin/env bash
# The export beside peer tools on one 1024 x 512 8-bit picture, as ratios of CPU time (user +
# system, summed over the runs): tim2h against `xxd -i` on the same 524,288 pixel bytes, and
# tim2png against ImageMagick's convert from the TIM file to PNG.
# Usage: bench/peers-export.sh BUILD_DIR
set -euo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
runs=20
# /usr/local/bin/convert may be something else of the same name; ImageMagick's is here.
magick=/usr/bin/convert
for tool in "$build/tools/tim2h" "$build/tools/tim2png" "$build/tools/mkbench" xxd "$magick"; do
    command -v "$tool" >/dev/null || { echo "peers-export: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$build/tools/mkbench" .

# CPU seconds of `runs` runs of a command, its output thrown away.
cpu() {
    local TIMEFORMAT='%3U %3S'
    { time (for ((i = 0; i < runs; i++)); do "$@" >/dev/null 2>&1; done); } 2>&1 |
        awk '{ printf "%.3f", $1 + $2 }'
}

# Each must really have written its file, or the times mean nothing.
"$build/tools/tim2h" bench8.tim >/dev/null
xxd -i bench8.raw bench8.h
"$build/tools/tim2png" bench8.tim ours.png >/dev/null
"$magick" bench8.tim theirs.png
[ -s pic.h ] && [ -s bench8.h ] && [ -s ours.png ] && [ -s theirs.png ] ||
    { echo "peers-export: a tool wrote nothing" >&2; exit 1; }

ratio() {
    local name=$1 ours=$2 theirs=$3 goal=$4 verdict
    verdict=$(awk -v o="$ours" -v t="$theirs" -v g="$goal" \
        'BEGIN { r = t > 0 ? o / t : 0; printf "%.3f %s", r, (r <= g ? "goal met" : "GOAL MISSED") }')
    printf '%-28s %8ss %8ss   ratio %s (goal <= %s)\n' "$name" "$ours" "$theirs" "$verdict" "$goal"
}

printf '%d runs each, CPU seconds          ours    theirs\n' "$runs"
ratio "tim2h / xxd -i" "$(cpu "$build/tools/tim2h" bench8.tim)" \
    "$(cpu xxd -i bench8.raw bench8.h)" 0.2
ratio "tim2png / convert" "$(cpu "$build/tools/tim2png" bench8.tim ours.png)" \
    "$(cpu "$magick" bench8.tim theirs.png)" 1.0
