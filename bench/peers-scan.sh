#!/usr/bin/env bash
# timscan beside dd on a 512 MiB file of random bytes with 100 TIMs in it, and on a raw image of
# 2352-byte sectors of the same size: the CPU time of a whole run as a ratio (a scan close to
# the speed of reading the file once); -j 8 against -j 1 on 8
# files of 256 MiB in the page cache (with 8 dd side by side against 8 in a row beside it: what
# the machine's memory gives reads at all); and the peak resident memory, which must not grow
# with the files nor the finds. Then what naming the finds by disc file costs: a 700 MB raw image
# with an ISO 9660 tree of 800 files, against the same image with its volume descriptor spoilt
# (read the same way, nothing named).
# Usage: bench/peers-scan.sh BUILD_DIR
runs=10 # each run reads 512 MiB (a few hundredths of a second from the page cache)
source "$(dirname "$0")/peers.sh"
need "$build/tools/timscan" "$build/bench/mkscanbench" "$build/bench/mkdiscbench" \
    "$build/bench/mkpatchbench" dd /usr/bin/time

"$build/bench/mkscanbench" scan.bin 512 100
# It must find all of them, or the time means nothing.
found=$("$build/tools/timscan" -q scan.bin | tr -d '\r')
[ "$found" = "scan.bin: 100 TIMs in 536870912 bytes, read as plain bytes" ] ||
    { echo "peers-scan: timscan found: $found" >&2; exit 1; }
cat scan.bin >/dev/null

ratio "timscan / dd (512 MiB)" "$(cpu "$build/tools/timscan" -q scan.bin)" \
    "$(cpu dd if=scan.bin of=/dev/null bs=1M)" 1.3
rss_kb=$(/usr/bin/time -f '%M' "$build/tools/timscan" -q scan.bin 2>&1 >/dev/null | tail -1)
awk -v k="$rss_kb" 'BEGIN { printf "%-28s %8.1f MiB peak RSS       (goal < 64 MiB: %s)\n",
    "timscan memory", k / 1024, (k < 65536 ? "goal met" : "GOAL MISSED") }'
rm scan.bin

# A raw image: Mode 2 sectors, every eighth one Form 2, TIMs across sector boundaries.
"$build/bench/mkpatchbench" raw.bin 512 100 edits >/dev/null
found=$("$build/tools/timscan" -q raw.bin | tr -d '\r')
case $found in
"raw.bin: 100 TIMs in "*"read as 2352-byte sectors"*) ;;
*) echo "peers-scan: timscan found in the raw image: $found" >&2; exit 1 ;;
esac
cat raw.bin >/dev/null
ratio "timscan / dd (raw 2352)" "$(cpu "$build/tools/timscan" -q raw.bin)" \
    "$(cpu dd if=raw.bin of=/dev/null bs=1M)" 1.5
rm -rf raw.bin edits

"$build/bench/mkdiscbench" disc.bin 700 100
# Both copies made alike (a file just written by the maker can sit in the page cache in a way
# that costs reads twice the system time).
cp disc.bin named.bin
cp disc.bin unnamed.bin
rm disc.bin
printf 'X' | dd of=unnamed.bin bs=1 seek=$((16 * 2352 + 24 + 1)) conv=notrunc status=none
found=$("$build/tools/timscan" -q named.bin | tr -d '\r')
case $found in
*": 100 TIMs in "*', ISO 9660 volume "BENCH", 800 files') ;;
*) echo "peers-scan: timscan found: $found" >&2; exit 1 ;;
esac
case $("$build/tools/timscan" -q unnamed.bin) in
*"100 TIMs in "*", no ISO 9660 volume") ;;
*) echo "peers-scan: the spoilt image still has a volume" >&2; exit 1 ;;
esac
ratio "named / unnamed (700 MB)" "$(runs=20 cpu "$build/tools/timscan" -q named.bin)" \
    "$(runs=20 cpu "$build/tools/timscan" -q unnamed.bin)" 1.05
rm named.bin unnamed.bin

# Threads: wall-clock seconds of `runs` runs.
for i in 1 2 3 4 5 6 7 8; do "$build/bench/mkscanbench" "j$i.bin" 256 50; done
cat j?.bin >/dev/null
wall() {
    local TIMEFORMAT='%3R'
    { time (for ((i = 0; i < runs; i++)); do "$@" >/dev/null 2>&1; done); } 2>&1
}
dd_row() { for f in j?.bin; do dd if="$f" of=/dev/null bs=1M 2>/dev/null; done; }
dd_side() { for f in j?.bin; do dd if="$f" of=/dev/null bs=1M 2>/dev/null & done; wait; }
one=$(wall "$build/tools/timscan" -q -j 1 j?.bin)
eight=$(wall "$build/tools/timscan" -q -j 8 j?.bin)
row=$(wall dd_row)
side=$(wall dd_side)
awk -v a="$one" -v b="$eight" -v c="$row" -v d="$side" 'BEGIN {
    printf "%-28s %8ss %8ss   %.2f x faster (goal >= 5: %s)\n", "timscan -j 1 / -j 8 (8 x 256)",
        a, b, a / b, (a / b >= 5 ? "goal met" : "GOAL MISSED")
    printf "%-28s %8ss %8ss   %.2f x faster (what reads can gain here)\n", "8 dd in a row / side by side",
        c, d, c / d }'
rss_kb=$(/usr/bin/time -f '%M' "$build/tools/timscan" -q -j 8 j?.bin 2>&1 >/dev/null | tail -1)
awk -v k="$rss_kb" 'BEGIN { printf "%-28s %8.1f MiB peak RSS       (goal < 8 x 64 MiB: %s)\n",
    "timscan -j 8 memory", k / 1024, (k < 8 * 65536 ? "goal met" : "GOAL MISSED") }'
# The output is the same in any number of threads.
[ "$("$build/tools/timscan" -j 8 j?.bin)" = "$("$build/tools/timscan" -j 1 j?.bin)" ] ||
    { echo "peers-scan: -j 8 output differs from -j 1" >&2; exit 1; }
