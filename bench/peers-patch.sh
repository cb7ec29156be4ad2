#!/usr/bin/env bash
# timpatch beside cp: 100 edited TIMs put back into a 700 MiB raw image (2352-byte Mode 2
# sectors, Form 2 between), the whole run in wall time with the image in the page cache, as a
# ratio to copying the image with cp (timpatch writes a whole patched copy, so cp is the floor).
# Usage: bench/peers-patch.sh BUILD_DIR
runs=5 # each run writes 700 MiB; the fastest of each side counts
source "$(dirname "$0")/peers.sh"
need "$build/tools/timpatch" "$build/bench/mkpatchbench" cp

"$build/bench/mkpatchbench" game.bin 700 100 edits
cat game.bin >/dev/null # into the page cache
# Every patch must go in, or the time means nothing.
said=$("$build/tools/timpatch" -n game.bin edits | tail -1)
case $said in
"game.bin: 100 patched, 0 unchanged, 0 refused"*) ;;
*) echo "peers-patch: timpatch said: $said" >&2; exit 1 ;;
esac

# Wall seconds of one run, its output removed and earlier writes flushed first (outside the
# time), so that neither side pays for the other's write-back.
once() {
    local out=$1 TIMEFORMAT='%3R'
    shift
    rm -f "$out"
    sync
    { time "$@" </dev/null >/dev/null 2>&1; } 2>&1
}
# The fastest run of each, taken in turns: write-back of the disk's earlier copies makes single
# runs of either side vary by several times.
least() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (a == "" || b < a) ? b : a }'; }
ours= theirs=
for ((i = 0; i < runs; i++)); do
    ours=$(least "$ours" "$(once patched.bin "$build/tools/timpatch" -q game.bin edits -o patched.bin)")
    theirs=$(least "$theirs" "$(once copy.bin cp game.bin copy.bin)")
done
# The copy holds every edit: patching it again changes nothing.
mkdir check && ln patched.bin check/game.bin
again=$("$build/tools/timpatch" -n check/game.bin edits | tail -1)
case $again in
"check/game.bin: 0 patched, 100 unchanged, 0 refused"*) ;;
*) echo "peers-patch: the patched copy: $again" >&2; exit 1 ;;
esac
printf 'the fastest of %d runs each, wall seconds\n' "$runs"
ratio "timpatch / cp (700 MiB)" "$ours" "$theirs" 1.5
rm -rf game.bin patched.bin copy.bin check
