#!/usr/bin/env bash
# The terminal monitor in real pixels, in real terminals under an Xvfb server of their own: qivo
# runs inside the terminal with QIVO_DISPLAY=terminal (the protocol found by asking), the window
# is dumped with xwd and must hold the screen computed from the TIM file (tests/xwdcheck.cpp) at
# the largest whole scale that fits; then a key ends the wait, the image is gone, the closing
# line stands alone on the top row and the terminal's settings are as they were.
#   e2e_terminal_pixels.sh BUILD_DIR SOURCE_DIR CASE
# CASE: kitty  kitty graphics, every pixel exact, scale 3, redrawn at scale 2 when the window
#              shrinks
#       xterm  sixel in xterm -ti vt340 with 256 colour registers, within 3 levels, scale 2
# Exit 77 (skipped) when the terminal, Xvfb, xdotool or xwd is missing.
set -u

build=$1 src=$2 case=$3
qivo=$build/qivo xwdcheck=$build/tests/xwdcheck
tmp=$(mktemp -d)
xvfb_pid='' term_pid=''

cleanup()
{
    [ -n "$term_pid" ] && kill "$term_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT

fail()
{
    echo "FAIL ($case): $*"
    [ -s "$tmp/term.log" ] && { echo "--- terminal's log:"; tail -n 20 "$tmp/term.log"; }
    exit 1
}

need() # PROGRAM...
{
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
    done
}

# Every wait below is bounded: a hung terminal fails the test within about a minute.
source "$(dirname "$0")/xvfb.sh"

# What runs inside the terminal: the settings around one qivo run whose standard output is the
# terminal, the size in cells at the end, then the cursor hidden so only text is left.
write_run_script()
{
    cat >"$tmp/run.sh" <<RUN
stty -g > "$tmp/stty.before"
QIVO_DISPLAY=terminal "$qivo" "$src/samples/rings8.tim"
echo "status=\$?" > "$tmp/status"
stty size > "$tmp/size"
stty -g > "$tmp/stty.after"
printf '\033[?25l'
sleep 600
RUN
}

find_window()
{
    win=$(timeout 30 xdotool search --sync --name '^QIVOTERM$' | head -n 1)
    [ -n "$win" ] || fail "no terminal window appeared"
}

# The window holds the screen at SCALE within TOLERANCE; retried while the terminal starts and
# draws, for at most 30 seconds.
expect_screen() # SCALE TOLERANCE
{
    local verdict='' deadline=$((SECONDS + 30))
    while [ $SECONDS -lt $deadline ]; do
        if xwd -silent -id "$win" >"$tmp/shot.xwd" 2>/dev/null; then
            verdict=$("$xwdcheck" find "$tmp/shot.xwd" "$src/samples/rings8.tim" "$1" "$2") &&
                { echo "$verdict"; return; }
        fi
        sleep 0.3
    done
    fail "the window does not hold the screen at scale $1: $verdict"
}

# A key typed into the terminal ends the wait; then the picture is gone, the closing line is on
# the top row and the settings are back.
expect_end()
{
    # Typed through XTEST into the window under the pointer: terminals ignore sent events.
    xdotool mousemove --window "$win" 20 20
    xdotool key x || fail "xdotool could not type"
    for _ in $(seq 100); do
        [ -s "$tmp/stty.after" ] && break
        sleep 0.1
    done
    [ -s "$tmp/stty.after" ] || fail "the key did not end the wait"
    grep -qx 'status=0' "$tmp/status" || fail "qivo ended with $(cat "$tmp/status")"
    cmp -s "$tmp/stty.before" "$tmp/stty.after" || fail "terminal settings changed"
    local rows verdict='' deadline=$((SECONDS + 20))
    rows=$(cut -d' ' -f1 "$tmp/size")
    while [ $SECONDS -lt $deadline ]; do
        if xwd -silent -id "$win" >"$tmp/end.xwd" 2>/dev/null; then
            verdict=$("$xwdcheck" toprow "$tmp/end.xwd" "$rows") && { echo "$verdict"; return; }
        fi
        sleep 0.3
    done
    fail "after the key: $verdict"
}

case $case in
kitty)
    need kitty Xvfb xdotool xwd
    start_xvfb 1280x1024
    write_run_script
    # kitty draws with OpenGL: Mesa's software renderer under Xvfb.
    LIBGL_ALWAYS_SOFTWARE=1 timeout 120 kitty --config NONE -o initial_window_width=1000 \
        -o initial_window_height=700 -o remember_window_size=no -o window_padding_width=0 \
        -o background=#000000 -o cursor_blink_interval=0 -o font_size=11 --title QIVOTERM \
        sh "$tmp/run.sh" >"$tmp/term.log" 2>&1 &
    term_pid=$!
    find_window
    # 1000 x 700 holds 960 x 600; 700 x 500 only 640 x 400.
    expect_screen 3 0
    xdotool windowsize "$win" 700 500
    expect_screen 2 0
    expect_end
    ;;
xterm)
    need xterm Xvfb xdotool xwd
    start_xvfb 1280x1024
    write_run_script
    # 6 x 13 cells: 120 x 50 is 720 x 650 pixels, the last row kept free: scale 2.
    timeout 120 xterm -ti vt340 -xrm 'XTerm*numColorRegisters: 256' -bg black -fg white \
        -fn 6x13 -geometry 120x50 -T QIVOTERM -e sh "$tmp/run.sh" >"$tmp/term.log" 2>&1 &
    term_pid=$!
    find_window
    expect_screen 2 3
    expect_end
    ;;
*)
    echo "unknown case $case"
    exit 2
    ;;
esac
echo "ok ($case)"
