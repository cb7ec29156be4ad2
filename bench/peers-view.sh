#!/usr/bin/env bash
# The whole headless run of qivo (report, decode, mode set, draw, key) on a 1024 x 512 15-bit
# picture beside ImageMagick's `convert FILE.tim ppm:-` decoding the same file, as a ratio of
# CPU time (user + system, summed over the runs).
# Usage: bench/peers-view.sh BUILD_DIR
set -euo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
runs=20
# /usr/local/bin/convert may be something else of the same name; ImageMagick's is here.
magick=/usr/bin/convert
for tool in "$build/qivo" "$build/tools/mkview" "$magick"; do
    command -v "$tool" >/dev/null || { echo "peers-view: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$build/tools/mkview" .

# CPU seconds of `runs` runs of a command, input from /dev/null (the key), output dropped.
cpu() {
    local TIMEFORMAT='%3U %3S'
    { time (for ((i = 0; i < runs; i++)); do "$@" </dev/null >/dev/null 2>&1; done); } 2>&1 |
        awk '{ printf "%.3f", $1 + $2 }'
}
qivo_run() {
    QIVO_DISPLAY=none "$build/qivo" view15.tim
}

# Both must really have done the work, or the times mean nothing.
QIVO_DISPLAY=none QIVO_SCREENSHOT=shot.png "$build/qivo" view15.tim </dev/null >report.txt ||
    { echo "peers-view: qivo failed" >&2; exit 1; }
grep -q '16bit picture' report.txt && [ -s shot.png ] ||
    { echo "peers-view: qivo showed nothing" >&2; exit 1; }
"$magick" view15.tim ppm:- >theirs.ppm && [ "$(head -c 2 theirs.ppm)" = P6 ] ||
    { echo "peers-view: convert decoded nothing" >&2; exit 1; }

ours=$(cpu qivo_run)
theirs=$(cpu "$magick" view15.tim ppm:-)
printf '%d runs each, CPU seconds          ours    theirs\n' "$runs"
awk -v o="$ours" -v t="$theirs" 'BEGIN {
    r = t > 0 ? o / t : 0
    printf "%-28s %8ss %8ss   ratio %.3f %s (goal < 0.25)\n", "qivo headless / convert", o, t, r,
           (r < 0.25 ? "goal met" : "GOAL MISSED")
}'
