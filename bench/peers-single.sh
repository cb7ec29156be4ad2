#!/usr/bin/env bash
# tim2png of one picture a call beside ImageMagick's `convert X.tim X.png`, at each size of the
# benchmark (64 x 64 to 1024 x 512) in each pixel mode (mkbench DIR sizes: ramps with noise),
# and on any TIMs in the folders given (real pictures): the CPU time of the whole run and the
# bytes of the file, each as a ratio to ImageMagick's. The goals: at most half its CPU, and no
# larger, on every picture.
# Usage: bench/peers-single.sh BUILD_DIR [TIM_DIR...]
extra=()
for d in "${@:2}"; do extra+=("$(cd "$d" && pwd)"); done
runs=10
source "$(dirname "$0")/peers.sh"
need "$build/tools/tim2png"

mkdir sizes
"$build/bench/mkbench" sizes sizes
tims=()
for s in 64x64 256x256 640x480 1024x512; do
    for b in 4 8 15 24; do tims+=("sizes/${s}_$b.tim"); done
done
for d in "${extra[@]}"; do
    for t in "$d"/*.tim "$d"/*.TIM; do [ -f "$t" ] && tims+=("$t"); done
done

printf '%-24s %8s %8s   %-38s %s\n' "one picture a call" "ours" "convert" "CPU ratio" "bytes ratio"
for t in "${tims[@]}"; do
    name=$(basename "${t%.*}")
    # Each must really have written its file, or the times mean nothing.
    rm -f ours.png theirs.png
    "$build/tools/tim2png" -q "$t" ours.png >/dev/null
    "$magick" "$t" theirs.png
    [ -s ours.png ] && [ -s theirs.png ] || { echo "peers-single: $name: a tool wrote nothing" >&2; exit 1; }
    ours=$(cpu "$build/tools/tim2png" -q "$t" ours.png)
    theirs=$(cpu "$magick" "$t" theirs.png)
    awk -v n="$name" -v o="$ours" -v t="$theirs" -v ob="$(wc -c <ours.png)" -v tb="$(wc -c <theirs.png)" \
        'BEGIN { r = t > 0 ? o / t : 0; b = ob / tb
        printf "%-24s %7.3fs %7.3fs   %.3f %-11s (goal <= 0.5)   %.3f %-11s (goal <= 1)\n", n, o, t,
            r, r <= 0.5 ? "goal met" : "GOAL MISSED", b, b <= 1 ? "goal met" : "GOAL MISSED" }'
done
