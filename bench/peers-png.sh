#!/usr/bin/env bash
# tim2png's PNGs beside optipng and ImageMagick. Bytes: the PNGs of `tim2png --best` of a folder
# of TIMs (the samples, the 1024 x 512 benchmark pictures, the 1,000 small textures, and any TIMs
# in the folders given) beside `optipng -o2 -nc -nb` of the same pictures in the same colour
# types (libpng's encoding of them, optimised: optipng never writes a file larger than its
# input, so run on our own PNGs it could only tie), and those of the default beside them. CPU:
# tim2png on the 1,000 small textures beside `mogrify -format png` of them, by default and with
# --best.
# Usage: bench/peers-png.sh BUILD_DIR [TIM_DIR...]
src=$(cd "$(dirname "$0")/.." && pwd)
extra=()
for d in "${@:2}"; do extra+=("$(cd "$d" && pwd)"); done
runs=3
source "$src/bench/peers.sh"
mogrify=/usr/bin/mogrify
recode=$build/bench/pngrecode
need "$build/tools/tim2png" "$recode" optipng "$mogrify"

mkdir tims batch png bpng dpng dbpng opt bopt mog t2p
cp bench8.tim view15.tim view24.tim "$src"/samples/*.tim tims/
for d in "${extra[@]}"; do cp "$d"/*.tim tims/ 2>/dev/null || true; done
"$build/bench/mkbench" batch batch
"$build/tools/tim2png" -q --best -o png tims/*.tim
"$build/tools/tim2png" -q --best -o bpng batch/*.tim
"$build/tools/tim2png" -q -o dpng tims/*.tim
"$build/tools/tim2png" -q -o dbpng batch/*.tim
"$recode" -w libpng opt png/*.png && "$recode" -w libpng bopt bpng/*.png
optipng -quiet -o2 -nc -nb opt/*.png bopt/*.png

bytes() { cat "$@" | wc -c; }
# size NAME OURS THEIRS [GOAL]: one line, ours / theirs (against the goal, when given: the goal
# is on all the bytes together).
size() {
    awk -v n="$1" -v o="$2" -v t="$3" -v g="${4:-}" 'BEGIN { r = o / t
        printf "%-28s %9d B %9d B ratio %.3f", n, o, t, r
        if (g != "") printf " %s (goal <= %s)", r <= g ? "goal met" : "GOAL MISSED", g
        printf "\n" }'
}
printf 'PNG bytes                      tim2png   optipng -o2 -nc -nb\n'
size "--best, pictures" "$(bytes png/*)" "$(bytes opt/*)"
size "--best, 1000 TIMs" "$(bytes bpng/*)" "$(bytes bopt/*)"
size "--best, all" "$(($(bytes png/*) + $(bytes bpng/*)))" "$(($(bytes opt/*) + $(bytes bopt/*)))" 1
size "default, all" "$(($(bytes dpng/*) + $(bytes dbpng/*)))" \
    "$(($(bytes opt/*) + $(bytes bopt/*)))"

# Each run into an empty folder, both sides: replacing files that exist costs tim2png more than
# mogrify (a temporary renamed over each, where mogrify writes over it in place).
ratio "tim2png / mogrify, 1000" \
    "$(cpu sh -c 'rm -rf t2p && exec "$0" -q -o t2p batch/*.tim' "$build/tools/tim2png")" \
    "$(cpu sh -c 'rm -rf mog && mkdir mog && exec "$0" -path mog -format png batch/*.tim' \
        "$mogrify")" 0.25
ratio "tim2png --best / mogrify, 1000" \
    "$(cpu sh -c 'rm -rf t2p && exec "$0" -q --best -o t2p batch/*.tim' "$build/tools/tim2png")" \
    "$(cpu sh -c 'rm -rf mog && mkdir mog && exec "$0" -path mog -format png batch/*.tim' \
        "$mogrify")" 1
