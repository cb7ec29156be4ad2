# Shared by the peer comparisons (bench/peers-*.sh BUILD_DIR): the build, a work folder with the
# benchmark pictures, CPU time of repeated runs, and one line per ratio.
set -euo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
runs=${runs:-20}
# /usr/local/bin/convert may be something else of the same name; ImageMagick's is here.
magick=/usr/bin/convert

# Fails unless every command named is there.
need() {
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "$(basename "$0"): $tool is missing" >&2; exit 1; }
    done
}
need "$build/bench/mkbench" "$magick"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$build/bench/mkbench" .

# CPU seconds (user + system) of `runs` runs of a command, input from /dev/null (the key for
# qivo), output thrown away.
cpu() {
    local TIMEFORMAT='%3U %3S'
    { time (for ((i = 0; i < runs; i++)); do "$@" </dev/null >/dev/null 2>&1; done); } 2>&1 |
        awk '{ printf "%.3f", $1 + $2 }'
}

# ratio NAME OURS THEIRS GOAL: one line, ours / theirs against the goal.
ratio() {
    local name=$1 ours=$2 theirs=$3 goal=$4 verdict
    verdict=$(awk -v o="$ours" -v t="$theirs" -v g="$goal" \
        'BEGIN { r = t > 0 ? o / t : 0; printf "%.3f %s", r, (r <= g ? "goal met" : "GOAL MISSED") }')
    printf '%-28s %8ss %8ss   ratio %s (goal <= %s)\n' "$name" "$ours" "$theirs" "$verdict" "$goal"
}

printf '%d runs each, CPU seconds          ours    theirs\n' "$runs"
