#!/usr/bin/env bash
# The whole headless run of qivo (report, decode, mode set, draw, key) on a 1024 x 512 15-bit
# picture beside ImageMagick's `convert FILE.tim ppm:-` decoding the same file, as a ratio of
# CPU time.
# Usage: bench/peers-view.sh BUILD_DIR
source "$(dirname "$0")/peers.sh"
need "$build/qivo"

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

ratio "qivo headless / convert" "$(cpu qivo_run)" "$(cpu "$magick" view15.tim ppm:-)" 0.25
