#!/usr/bin/env bash
# The Debian package as lintian sees it: built by cpack into a scratch folder, it carries the
# copyright file and the changelog where policy wants them, and lintian reports no error.
# Skipped (77) where lintian is missing.
# Usage: package.sh CPACK BUILD_DIR
set -euo pipefail
cpack=$1 build=$2
command -v lintian >/dev/null || { echo "lintian not installed: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cpack" -G DEB -B "$work" --config "$build/CPackConfig.cmake" >"$work/log" 2>&1 ||
    { cat "$work/log" >&2; exit 1; }
deb=$(ls "$work"/*.deb)
fail=0
# grep reads the whole listing: with -q it could stop early, and pipefail would count dpkg-deb's
# broken pipe as a missing file.
for f in ./usr/share/doc/qivo/copyright ./usr/share/doc/qivo/changelog.gz; do
    dpkg-deb -c "$deb" | grep " $f\$" >/dev/null || { echo "the package lacks $f" >&2; fail=1; }
done
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/qivo/copyright | head -1 |
    grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    { echo "the copyright file is not in the machine-readable format" >&2; fail=1; }
# Root is warned about by lintian itself; only errors fail the package.
lintian --no-tag-display-limit "$deb" >"$work/lintian" 2>&1 || true
if grep -q '^E:' "$work/lintian"; then
    grep '^E:' "$work/lintian" >&2
    fail=1
fi
exit $fail
