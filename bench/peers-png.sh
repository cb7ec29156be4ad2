#!/usr/bin/env bash
# The PNG writer beside optipng and ImageMagick. Bytes: tim2png's PNGs of a folder of TIMs (the
# samples, the 1024 x 512 benchmark pictures, the 1,000 small textures, and any TIMs in the
# folders given) written again by ours, same colour types, beside `optipng -o2 -nc -nb` of the
# same PNGs. CPU: the 1,000 small textures, ours against libpng (as tim2png writes today) on the
# same pictures, and what tim2png would then cost beside `mogrify -format png`.
# Usage: bench/peers-png.sh BUILD_DIR [TIM_DIR...]
src=$(cd "$(dirname "$0")/.." && pwd)
extra=()
for d in "${@:2}"; do extra+=("$(cd "$d" && pwd)"); done
runs=3
source "$src/bench/peers.sh"
mogrify=/usr/bin/mogrify
recode=$build/bench/pngrecode
need "$build/tools/tim2png" "$recode" optipng "$mogrify"

mkdir tims batch png bpng opt bopt ours bours lib mog t2p
cp bench8.tim view15.tim view24.tim "$src"/samples/*.tim tims/
for d in "${extra[@]}"; do cp "$d"/*.tim tims/ 2>/dev/null || true; done
"$build/tools/mkbench" batch batch
"$build/tools/tim2png" -q -o png tims/*.tim
"$build/tools/tim2png" -q -o bpng batch/*.tim
cp png/* opt/ && cp bpng/* bopt/
optipng -quiet -o2 -nc -nb opt/*.png bopt/*.png

bytes() { cat "$@" | wc -c; }
# size NAME OURS THEIRS: one line, ours / theirs against the goal of 1.
size() {
    awk -v n="$1" -v o="$2" -v t="$3" 'BEGIN { r = o / t
        printf "%-28s %9d B %9d B ratio %.3f %s (goal <= 1)\n", n, o, t, r,
               r <= 1 ? "goal met" : "GOAL MISSED" }'
}
printf 'PNG bytes                          ours   optipng -o2 -nc -nb\n'
for variant in "" "-p" "-l 9" "-l 9 -p"; do
    rm -f ours/* bours/*
    # shellcheck disable=SC2086
    "$recode" $variant ours png/*.png && "$recode" $variant bours bpng/*.png
    [ "$(ls bours | wc -l)" -eq 1000 ] || { echo "peers-png: pngrecode did not write 1,000 PNGs" >&2; exit 1; }
    label=${variant:-"-l 12"}
    size "pictures ($label)" "$(bytes ours/*)" "$(bytes opt/*)"
    size "1000 TIMs ($label)" "$(bytes bours/*)" "$(bytes bopt/*)"
    size "all ($label)" "$(($(bytes ours/*) + $(bytes bours/*)))" "$(($(bytes opt/*) + $(bytes bopt/*)))"
done
size "all, libpng level 3 (today)" "$(($(bytes png/*) + $(bytes bpng/*)))" \
    "$(($(bytes opt/*) + $(bytes bopt/*)))"

# tim2png today, and with the writer swapped: its time plus what ours costs over libpng on the
# same 1,000 pictures (both decoding the same PNGs first).
t2p_cpu=$(cpu "$build/tools/tim2png" -q -o t2p batch/*.tim)
mog_cpu=$(cpu "$mogrify" -path mog -format png batch/*.tim)
lib_cpu=$(cpu "$recode" -w libpng lib bpng/*.png)
ratio "tim2png / mogrify, today" "$t2p_cpu" "$mog_cpu" 0.25
for level in 12 9; do
    ours_cpu=$(cpu "$recode" -l $level bours bpng/*.png)
    ratio "writer l$level / libpng, 1000" "$ours_cpu" "$lib_cpu" 1.0
    ratio "tim2png l$level / mogrify (est)" \
        "$(awk -v a="$t2p_cpu" -v o="$ours_cpu" -v l="$lib_cpu" 'BEGIN { printf "%.3f", a + o - l }')" \
        "$mog_cpu" 0.25
done
