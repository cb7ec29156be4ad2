#!/usr/bin/env bash
# The headless viewer's whole run (start-up, report, decode, mode set, draw, key from /dev/null)
# beside cat reading the same file, for a 1024 x 512 15-bit and a 24-bit picture, as ratios of
# CPU time (medians of seven samples of 20 runs). What the viewer does beyond reading the file is start-up and memory it touches.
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

# A sample is 20 runs in a row, a few milliseconds of CPU, so one sample is at the mercy of the
# clock's granularity and of the machine: take seven of each, taken by turns, and compare the
# medians.
median() {
    sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

for f in view15.tim view24.tim; do
    ours=() theirs=()
    for k in 1 2 3 4 5 6 7; do
        ours+=("$(cpu qivo_run "$f")")
        theirs+=("$(cpu cat "$f")")
    done
    ratio "qivo headless / cat ${f%.tim}" "$(printf '%s\n' "${ours[@]}" | median)" \
        "$(printf '%s\n' "${theirs[@]}" | median)" 1.5
done
