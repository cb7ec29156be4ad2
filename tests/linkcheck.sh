#!/bin/sh
# The converters link the reader and the TIM library, never the viewer, the VBE layer, the PC's
# chips or the monitors: none of those symbols may be in them. qivo, which has them all, shows
# that the pattern finds them.
# usage: linkcheck.sh NM QIVO CONVERTER...
nm=$1 qivo=$2
shift 2
pattern=' [TtWw] (view_tim|resetVIEW|vbemode|vbeDetect|textmode|pc_int386|dpmi_int31|vbe_int10|machine_reset|getch|mon_[a-z_]+)\('
found=$("$nm" -C "$qivo" | grep -cE "$pattern")
if [ "$found" -lt 10 ]; then
    echo "linkcheck: the pattern finds only $found of the viewer's symbols in $qivo"
    exit 1
fi
rc=0
for prog in "$@"; do
    leaked=$("$nm" -C "$prog" | grep -E "$pattern" | sed 's/.* [TtWw] //')
    if [ -n "$leaked" ]; then
        echo "linkcheck: $prog links the viewer or the PC:"
        echo "$leaked"
        rc=1
    fi
done
exit $rc
