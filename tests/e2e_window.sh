#!/usr/bin/env bash
# The window monitor end to end, under an Xvfb server of its own: the window is found, dumped
# with xwd and compared pixel for pixel (tests/xwdcheck.cpp) with the screen computed from the
# TIM file, then a key, a close or a break ends the wait.
#   e2e_window.sh BUILD_DIR SOURCE_DIR CASE
# CASE: picture  rings8 at scale 3, resized (black borders), a screenshot, a key ends the wait
#       auto     auto picks the window; a small screen gives scale 2; closing the window ends it
#       live     stores into the frame show while the wait goes on (tests/window_live.cpp)
#       break    Ctrl-C in the window ends the program as at the terminal, status 130
#       noserver no display server: window mode is the null frame, auto falls back, no errors;
#                a headless run never loads SDL or libsixel
# Exit 77 (skipped) when Xvfb, xdotool or xwd is missing, for the cases that need them.
set -u

build=$1 src=$2 case=$3
qivo=$build/qivo xwdcheck=$build/tests/xwdcheck xclose=$build/tests/xclose
live=$build/tests/window_live
tmp=$(mktemp -d)
xvfb_pid='' prog_pid=''

cleanup()
{
    [ -n "$prog_pid" ] && kill "$prog_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT

fail()
{
    echo "FAIL ($case): $*"
    for f in out err; do
        [ -s "$tmp/$f" ] && { echo "--- program std$f:"; cat -A "$tmp/$f" | tail -n 20; }
    done
    exit 1
}

# Every wait below is bounded: a hung window fails the test within about a minute.
source "$(dirname "$0")/xvfb.sh"

need_x()
{
    for tool in Xvfb xdotool xwd; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
    done
}

run_bg() # PROGRAM ARGS... (environment as exported)
{
    timeout 60 "$@" </dev/null >"$tmp/out" 2>"$tmp/err" &
    prog_pid=$!
}

finish() # waits for the program started by run_bg; sets status (124: it hung)
{
    wait "$prog_pid"
    status=$?
    prog_pid=''
}

find_window()
{
    win=$(timeout 30 xdotool search --sync --name '^QIVO$' | head -n 1)
    [ -n "$win" ] || fail "no window named QIVO appeared"
}

# The window shows EXPECTED (a TIM or a raw frame) at SIZE; retried while the window comes up,
# is drawn or is resized, for at most 20 seconds.
expect_window() # EXPECTED SIZE
{
    local verdict='' deadline=$((SECONDS + 20))
    while [ $SECONDS -lt $deadline ]; do
        if xwd -silent -id "$win" >"$tmp/shot.xwd" 2>/dev/null; then
            verdict=$("$xwdcheck" check "$tmp/shot.xwd" "$1" --size "$2") &&
                { echo "$verdict"; return; }
        fi
        sleep 0.2
    done
    fail "window does not show $(basename "$1") at $2: $verdict"
}

# A key press sent to the window; only the press, the window is gone before a release.
press() # KEY
{
    xdotool keydown --window "$win" "$1" || fail "xdotool could not send $1"
}

expect_end() # STATUS LAST_LINE (without CR LF)
{
    finish
    [ "$status" = "$1" ] || fail "exit status $status, expected $1"
    [ "$(tail -n 1 "$tmp/out")" = "$2"$'\r' ] || fail "last line is not '$2' CR LF"
    [ ! -s "$tmp/err" ] || fail "the program wrote to standard error"
}

rings=$src/samples/rings8.tim ball=$src/samples/ball4.tim

case $case in
picture)
    need_x
    start_xvfb 1280x1024
    export QIVO_DISPLAY=window QIVO_SCREENSHOT=$tmp/screen.png
    run_bg "$qivo" "$rings"
    find_window
    expect_window "$rings" 960x600
    # Not a whole multiple: the largest whole scale, centred, the rest black.
    xdotool windowsize "$win" 1000 700
    expect_window "$rings" 1000x700
    xdotool windowsize "$win" 501 301
    expect_window "$rings" 501x301
    press a
    expect_end 0 " :  8bit picture"
    # The card writes the screenshot whatever the monitor: a PNG whose IHDR says 320 x 200.
    [ "$(od -An -tx1 -N24 "$tmp/screen.png" 2>/dev/null | tr -d ' \n')" = \
      89504e470d0a1a0a0000000d4948445200000140000000c8 ] || fail "no 320x200 PNG screenshot"
    ;;
auto)
    # 800 x 600 holds 320 x 200 twice but not three times.
    need_x
    start_xvfb 800x600
    unset QIVO_DISPLAY
    # The loader's log shows SDL loaded at run time, as the headless checks of noserver expect.
    LD_DEBUG=files LD_DEBUG_OUTPUT=$tmp/ld run_bg "$qivo" "$ball"
    find_window
    expect_window "$ball" 640x400
    "$xclose" "$win" || fail "could not ask the window to close"
    expect_end 0 " :  4bit picture"
    grep -qs 'file=libSDL2-2.0.so.0 .*dynamically loaded by' "$tmp/ld".* ||
        fail "the loader's log does not show libSDL2 loaded at run time"
    ;;
live)
    need_x
    start_xvfb 1280x1024
    "$xwdcheck" frame "$rings" "$tmp/first.raw" && "$xwdcheck" frame "$ball" "$tmp/second.raw" ||
        fail "cannot make the frames"
    mkfifo "$tmp/go"
    run_bg "$live" "$tmp/first.raw" "$tmp/second.raw" "$tmp/go"
    find_window
    expect_window "$tmp/first.raw" 960x600
    timeout 20 sh -c 'echo >"$1"' - "$tmp/go" || fail "window_live did not take the second frame"
    expect_window "$tmp/second.raw" 960x600
    press Escape
    finish
    [ "$status" = 0 ] && [ "$(cat "$tmp/out")" = "key 27" ] || fail "Escape did not end the wait"
    ;;
break)
    need_x
    start_xvfb 1280x1024
    export QIVO_DISPLAY=window
    run_bg "$qivo" "$rings"
    find_window
    expect_window "$rings" 960x600
    press ctrl+c
    finish
    [ "$status" = 130 ] || fail "exit status $status after Ctrl-C, expected 130"
    ! grep -q 'bit picture' "$tmp/out" || fail "the closing line was printed after Ctrl-C"
    ;;
noserver)
    unset DISPLAY WAYLAND_DISPLAY
    # setsid: no controlling terminal, so auto cannot pick the terminal monitor and wait on it.
    run_env() # NAME=VALUE...
    {
        setsid -w env "$@" timeout 60 "$qivo" "$rings" </dev/null >"$tmp/out" 2>"$tmp/err"
        status=$?
    }
    check() # STATUS LAST_LINE WHAT
    {
        [ "$status" = "$1" ] || fail "$3: exit status $status, expected $1"
        [ "$(tail -n 1 "$tmp/out")" = "$2"$'\r' ] || fail "$3: last line is not '$2' CR LF"
        [ ! -s "$tmp/err" ] || fail "$3: something was written to standard error"
    }
    run_env QIVO_DISPLAY=window
    check 3 " : couldn't set the 10Dh vesaMode" "window without DISPLAY"
    # A display named but not reachable: no X server listens on this number.
    n=900
    while [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ]; do n=$((n + 1)); done
    run_env QIVO_DISPLAY=window DISPLAY=:$n
    check 3 " : couldn't set the 10Dh vesaMode" "window with an unreachable DISPLAY"
    run_env QIVO_DISPLAY=window WAYLAND_DISPLAY=qivo-none-$$ XDG_RUNTIME_DIR=$tmp
    check 3 " : couldn't set the 10Dh vesaMode" "window with an unreachable WAYLAND_DISPLAY"
    # SDL would start on these, but they show nothing on a desktop.
    for driver in dummy offscreen; do
        run_env QIVO_DISPLAY=window DISPLAY=:$n SDL_VIDEODRIVER=$driver
        check 3 " : couldn't set the 10Dh vesaMode" "window on SDL's $driver driver"
    done
    run_env QIVO_DISPLAY=auto DISPLAY=:$n
    check 0 " :  8bit picture" "auto with an unreachable DISPLAY"
    # SDL and libsixel are loaded only when a window or sixel is wanted, not needed by the
    # program: the loader's log of a headless run names qivo's own libraries and neither.
    for display in none auto; do
        run_env QIVO_DISPLAY=$display LD_DEBUG=files LD_DEBUG_OUTPUT="$tmp/ld-$display"
        check 0 " :  8bit picture" "$display, logging the loader"
        grep -qs "needed by $qivo " "$tmp/ld-$display".* || fail "$display: no loader log of qivo"
        ! grep -qs 'file=libSDL2' "$tmp/ld-$display".* || fail "$display: libSDL2 was loaded"
        ! grep -qs 'file=libsixel' "$tmp/ld-$display".* || fail "$display: libsixel was loaded"
    done
    ;;
*)
    echo "unknown case $case"
    exit 2
    ;;
esac
echo "ok ($case)"
