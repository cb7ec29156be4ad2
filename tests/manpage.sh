#!/usr/bin/env bash
# A manual page against its program.
#   manpage.sh render PAGE           man -l renders PAGE without a warning
#   manpage.sh options PAGE PROGRAM [SRC]
#                                    the options and the settings (QIVO_...) PROGRAM's usage
#                                    names are the ones PAGE names; with SRC (the source tree),
#                                    also every setting PROGRAM reads: a getenv("QIVO_...") of
#                                    the sources whose name the program holds as a string
# The usage is the program's --help. A program that
# is not built, or a tool without --help yet, is skipped (77).
set -euo pipefail
mode=$1 page=$2

render() {
    MANWIDTH=200 MAN_KEEP_FORMATTING= man --warnings -l "$page" 2>"$work/warnings" | col -b
}

# Every option token (-x, --long-name) in the text on standard input, one per line, sorted.
options_in() {
    { grep -oE '(^|[^A-Za-z0-9_-])--?[A-Za-z][A-Za-z0-9-]*' || true; } | sed -E 's/^[^-]*//' | sort -u
}
settings_in() {
    { grep -oE 'QIVO_[A-Z_]+' || true; } | sort -u
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

case $mode in
render)
    render >"$work/page"
    if [ -s "$work/warnings" ]; then
        echo "$page: man reports:" >&2
        cat "$work/warnings" >&2
        exit 1
    fi
    grep -q '^NAME' "$work/page" || { echo "$page: rendered without a NAME section" >&2; exit 1; }
    ;;
options)
    program=$3
    [ -x "$program" ] || { echo "$program: not built, skipped"; exit 77; }
    if ! "$program" --help </dev/null >"$work/usage" 2>&1; then
        echo "$program: no --help yet, skipped"
        exit 77
    fi
    { options_in <"$work/usage"; settings_in <"$work/usage"; } >"$work/usage.opts"
    render >"$work/page"
    { options_in <"$work/page"; settings_in <"$work/page"; } >"$work/page.opts"
    if [ -n "${4:-}" ]; then
        src=$4
        for name in $(grep -rhoE 'getenv\("QIVO_[A-Z0-9_]+"\)' "$src/SOURCE" "$src/pc" "$src/tools" \
            "$src/io" "$src/tim" | grep -oE 'QIVO_[A-Z0-9_]+' | sort -u); do
            strings -n 6 "$program" | grep -qx "$name" || continue
            for list in usage page; do
                grep -qx "$name" "$work/$list.opts" ||
                    { echo "$(basename "$program") reads $name: its $list does not name it" >&2; missing=1; }
            done
        done
        [ -z "${missing:-}" ] || exit 1
    fi
    if ! diff -u --label "usage of $(basename "$program")" --label "$page" \
        "$work/usage.opts" "$work/page.opts" >&2; then
        echo "$page: names other options than the program's usage (above: - usage, + page)" >&2
        exit 1
    fi
    ;;
*) echo "usage: $0 render PAGE | options PAGE PROGRAM" >&2; exit 2 ;;
esac
