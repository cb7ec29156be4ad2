#!/usr/bin/env bash
# The stand-in PC's objects in layers, each reaching only its own layer and those below:
#   0 board (the monitor slot, the halt) and the host services   1 the chips   2 the machine
#   3 the entry points, which alone power the machine on.
# A symbol an object needs that a higher layer defines is an arrow running back up: a chip that
# powers the machine on itself, or a machine whose reset calls into an entry point.
# Usage: pc_power.sh LIBQIVO_PC.a
set -euo pipefail
lib=$1
layer() {
    case $1 in
    entry.cpp.o) echo 3 ;;
    machine.cpp.o) echo 2 ;;
    mem.cpp.o | video.cpp.o | dpmi.cpp.o | keyboard.cpp.o | screenshot.cpp.o) echo 1 ;;
    *) echo 0 ;;
    esac
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# "archive:object: ... T symbol" -> "object symbol"
nm -A --defined-only "$lib" | awk '$(NF-1) ~ /^[TDBRVW]$/ { split($1, p, ":"); print p[2], $NF }' >"$work/defined"
nm -A -u "$lib" | awk '{ split($1, p, ":"); print p[2], $NF }' >"$work/needed"
[ -s "$work/defined" ] || { echo "$lib: no symbols read" >&2; exit 1; }
grep -q '^entry.cpp.o ' "$work/defined" && grep -q '^machine.cpp.o ' "$work/defined" ||
    { echo "$lib: entry.cpp.o or machine.cpp.o missing" >&2; exit 1; }
bad=0
while read -r obj sym; do
    while read -r def _; do
        if [ "$(layer "$def")" -gt "$(layer "$obj")" ]; then
            echo "$obj (layer $(layer "$obj")) needs $(echo "$sym" | c++filt) from $def (layer $(layer "$def"))" >&2
            bad=1
        fi
    done < <(awk -v s="$sym" '$2 == s' "$work/defined")
done <"$work/needed"
[ $bad = 0 ] && echo "the PC's objects reach only down"
exit $bad
