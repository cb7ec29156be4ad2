#!/usr/bin/env bash
# The export beside peer tools on one 1024 x 512 8-bit picture, as ratios of CPU time: tim2h
# against `xxd -i` on the same 524,288 pixel bytes, and tim2png against ImageMagick's convert
# from the TIM file to PNG.
# Usage: bench/peers-export.sh BUILD_DIR
source "$(dirname "$0")/peers.sh"
need "$build/tools/tim2h" "$build/tools/tim2png" xxd

# Each must really have written its file, or the times mean nothing.
"$build/tools/tim2h" bench8.tim >/dev/null
xxd -i bench8.raw bench8.h
"$build/tools/tim2png" bench8.tim ours.png >/dev/null
"$magick" bench8.tim theirs.png
[ -s pic.h ] && [ -s bench8.h ] && [ -s ours.png ] && [ -s theirs.png ] ||
    { echo "peers-export: a tool wrote nothing" >&2; exit 1; }

ratio "tim2h / xxd -i" "$(cpu "$build/tools/tim2h" bench8.tim)" \
    "$(cpu xxd -i bench8.raw bench8.h)" 0.2
ratio "tim2png / convert" "$(cpu "$build/tools/tim2png" bench8.tim ours.png)" \
    "$(cpu "$magick" bench8.tim theirs.png)" 0.5
