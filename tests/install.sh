#!/usr/bin/env bash
# cmake --install with a DESTDIR and a prefix of its own: every program that was built lands in
# bin/ with its manual page, compressed, in share/man/man1, nothing lands outside DESTDIR/PREFIX,
# and the installed viewer runs.
# Usage: install.sh CMAKE BUILD_DIR PROGRAM...
set -euo pipefail
cmake=$1 build=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=/opt/qivo-test

DESTDIR=$work/root "$cmake" --install "$build" --prefix "$prefix" >"$work/log"
fail=0
for prog in "$@"; do
    built=$build/$prog
    [ "$prog" = qivo ] || built=$build/tools/$prog
    bin=$work/root$prefix/bin/$prog page=$work/root$prefix/share/man/man1/$prog.1.gz
    if [ -x "$built" ]; then
        [ -x "$bin" ] || { echo "$prog: not installed in bin/" >&2; fail=1; }
        [ -f "$page" ] || { echo "$prog: no manual page installed" >&2; fail=1; }
        [ -f "$page" ] && ! man --warnings -l "$page" 2>&1 >/dev/null | grep -q . ||
            { echo "$prog: the installed page does not render cleanly" >&2; fail=1; }
    elif [ -e "$bin" ] || [ -e "$page" ]; then
        echo "$prog: installed although it was not built" >&2
        fail=1
    fi
done
outside=$(cd "$work/root" && find . -type f ! -path ".$prefix/*")
[ -z "$outside" ] || { echo "installed outside the prefix: $outside" >&2; fail=1; }
out=$("$work/root$prefix/bin/qivo" 2>&1 || true)
case $out in *"QIVO V1.0"*) ;; *) echo "the installed qivo does not run: $out" >&2; fail=1 ;; esac
exit $fail
