#!/usr/bin/env bash
# timscan beside md5sum on a 512 MiB file of random bytes with 100 TIMs in it: the CPU time of
# a whole run as a ratio (a scan close to the speed of reading the file once), and timscan's
# peak resident memory, which must not grow with the file.
# Usage: bench/peers-scan.sh BUILD_DIR
runs=3 # each run reads 512 MiB
source "$(dirname "$0")/peers.sh"
need "$build/tools/timscan" "$build/bench/mkscanbench" md5sum /usr/bin/time

"$build/bench/mkscanbench" scan.bin 512 100
# It must find all of them, or the time means nothing.
found=$("$build/tools/timscan" -q scan.bin | tr -d '\r')
[ "$found" = "scan.bin: 100 TIMs in 536870912 bytes" ] ||
    { echo "peers-scan: timscan found: $found" >&2; exit 1; }

ratio "timscan / md5sum (512 MiB)" "$(cpu "$build/tools/timscan" -q scan.bin)" \
    "$(cpu md5sum scan.bin)" 0.5
rss_kb=$(/usr/bin/time -f '%M' "$build/tools/timscan" -q scan.bin 2>&1 >/dev/null | tail -1)
awk -v k="$rss_kb" 'BEGIN { printf "%-28s %8.1f MiB peak RSS       (goal < 64 MiB: %s)\n",
    "timscan memory", k / 1024, (k < 65536 ? "goal met" : "GOAL MISSED") }'
