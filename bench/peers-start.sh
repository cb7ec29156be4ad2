#!/usr/bin/env bash
# The headless viewer's whole run (start-up, report, decode, mode set, draw, key from /dev/null)
# beside cat reading the same file, for a 1024 x 512 15-bit and a 24-bit picture, as ratios of
# CPU time. What the viewer does beyond reading the file is start-up and memory it touches.
# Usage: bench/peers-start.sh BUILD_DIR
source "$(dirname "$0")/peers.sh"
need "$build/qivo"

qivo_run() {
    QIVO_DISPLAY=none "$build/qivo" "$1"
}

for f in view15.tim view24.tim; do
    QIVO_DISPLAY=none "$build/qivo" "$f" </dev/null >report.txt ||
        { echo "peers-start: qivo failed on $f" >&2; exit 1; }
    grep -q 'bit picture' report.txt && ! grep -q 'ends early' report.txt ||
        { echo "peers-start: qivo did not read $f whole" >&2; exit 1; }
done

for f in view15.tim view24.tim; do
    ratio "qivo headless / cat ${f%.tim}" "$(cpu qivo_run "$f")" "$(cpu cat "$f")" 1.5
done
