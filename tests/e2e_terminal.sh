#!/usr/bin/env bash
# The terminal monitor in a real terminal (tmux): half blocks in colour on the alternate screen,
# never a terminal query or a graphics escape (tmux would pass them to the terminal outside), at
# scale 1 every cell exact; a key ends the wait, the closing line on the top row of a cleared
# screen, the terminal's settings as they were; Ctrl-C during the wait ends with status 130 and
# every other signal whose default ends a process with 128 + its number, all restoring the
# terminal as well; Ctrl-Z gives the shell its terminal back and `fg` the picture, redrawn, with
# a key still ending the wait.
# Usage: e2e_terminal.sh QIVO SAMPLES_DIR XWDCHECK
set -u
qivo=$1 samples=$2 xwdcheck=$3
command -v tmux >/dev/null || { echo "tmux missing"; exit 1; }
work=$(mktemp -d)
# A fresh tmux server for each case: a new session started right after kill-server can reach
# the old server while it is still going away.
session=0
sock() { echo "qivo-e2e-$$-$session"; }
t() { tmux -L "$(sock)" "$@"; }
fresh() {
    t kill-server 2>/dev/null
    session=$((session + 1))
}
trap 't kill-server 2>/dev/null; rm -rf "$work"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }

# Polls until the pane satisfies the test in $1 (a shell command), up to about 10 s.
wait_for() {
    for _ in $(seq 100); do
        eval "$1" && return 0
        sleep 0.1
    done
    return 1
}
screen() { t capture-pane -p -t qv; }
colour_screen() { t capture-pane -p -e -t qv; }

# One run in a fresh 100 x 40 pane; $1 = what ends the wait (a tmux key), $2 = name.
run_case() {
    local key=$1 name=$2
    fresh
    rm -f "$work"/*
    # The shell catches SIGINT (so it lives to record the status); qivo gets the default.
    # qivo starts when the test has hooked up the pane's output (pipe-pane), so all is seen.
    cat > "$work/run.sh" <<RUN
trap 'true' INT
while [ ! -e "$work/go" ]; do sleep 0.05; done
stty -g > "$work/stty.before"
QIVO_DISPLAY=terminal "$qivo" "$samples/rings8.tim" > "$work/out.txt"
echo "status=\$?" > "$work/status"
stty -g > "$work/stty.after"
sleep 600
RUN
    t -f /dev/null new-session -d -s qv -x 100 -y 40 "sh $work/run.sh"
    t set-option -g default-terminal "tmux-256color" >/dev/null 2>&1
    t pipe-pane -t qv -o "cat >> $work/raw"
    touch "$work/go"
    if ! wait_for '[ "$(t display -p -t qv "#{alternate_on}")" = 1 ] && colour_screen | grep -q "48;2;"'; then
        bad "$name: no picture on the alternate screen"
        colour_screen | head -5
        return
    fi
    # Rings: 24-bit colours, not only one or two.
    local colours
    colours=$(colour_screen | grep -o '38;2;[0-9]*;[0-9]*;[0-9]*' | sort -u | wc -l)
    [ "$colours" -ge 20 ] || bad "$name: only $colours colours on screen"
    [ "$(t display -p -t qv '#{cursor_flag}')" = 0 ] || bad "$name: cursor shown over the picture"

    if [ "${key#SIG}" != "$key" ]; then
        local pid
        pid=$(ps -o pid= --ppid "$(t display -p -t qv '#{pane_pid}')" | tr -d ' ')
        kill -s "${key#SIG}" "$pid"
    else
        t send-keys -t qv "$key"
    fi
    wait_for '[ -s "$work/stty.after" ]' || { bad "$name: the key did not end the wait"; return; }
    echo "$name: $(cat "$work/status")"
    [ "$(t display -p -t qv '#{alternate_on}')" = 0 ] || bad "$name: still on the alternate screen"
    [ "$(t display -p -t qv '#{cursor_flag}')" = 1 ] || bad "$name: cursor left hidden"
    cmp -s "$work/stty.before" "$work/stty.after" || bad "$name: terminal settings changed"
    # The report went to the file, never an escape sequence.
    grep -q $'\033' "$work/out.txt" && bad "$name: escape sequences in standard output"
    grep -q 'PIXEL information' "$work/out.txt" || bad "$name: report missing from standard output"
    # Neither the kitty query, the size request, DA1, kitty graphics nor sixel.
    local esc
    for esc in $'\033_G' $'\033[14t' $'\033[c' $'\033P'; do
        grep -qF "$esc" "$work/raw" && bad "$name: sent ${esc#?} to the terminal"
    done
    grep -qF $'\033[?1049h' "$work/raw" || bad "$name: the pane's output was not seen"
}

run_case x "key"
grep -qx 'status=0' "$work/status" || bad "key: $(cat "$work/status")"
grep -q $'^ :  8bit picture\r$' "$work/out.txt" || bad "key: closing line missing"

run_case Escape "escape key"
grep -qx 'status=0' "$work/status" || bad "escape: $(cat "$work/status")"

run_case C-c "ctrl-c"
grep -qx 'status=130' "$work/status" || bad "ctrl-c: $(cat "$work/status")"
grep -q 'bit picture' "$work/out.txt" && bad "ctrl-c: closing line printed"

# Each signal that ends the process by default, with the status a shell gives it.
for sig in TERM HUP USR1 USR2 ALRM PIPE VTALRM XCPU PROF; do
    run_case "SIG$sig" "sig$sig"
    want=$((128 + $(kill -l "$sig")))
    grep -qx "status=$want" "$work/status" || bad "sig$sig: $(cat "$work/status"), want $want"
done

# Ctrl-Z in a shell with job control: the terminal as it was while stopped, then fg redraws the
# picture in raw mode again, so a single key (no Enter) still ends the wait.
fresh
rm -f "$work"/*
t -f /dev/null new-session -d -s qv -x 100 -y 40 "env PS1='$ ' bash --norc --noprofile -i"
t set-option -g default-terminal "tmux-256color" >/dev/null 2>&1
wait_for 'screen | grep -q "^\$"' || bad "ctrl-z: no shell prompt"
t send-keys -t qv "stty -g > $work/stty.before" Enter
wait_for '[ -s "$work/stty.before" ]' || bad "ctrl-z: stty -g did not run"
t send-keys -t qv "QIVO_DISPLAY=terminal $qivo $samples/rings8.tim > $work/out.txt" Enter
picture() { [ "$(t display -p -t qv "#{alternate_on}")" = 1 ] && colour_screen | grep -q "48;2;"; }
wait_for picture || bad "ctrl-z: no picture"
t send-keys -t qv C-z
wait_for '[ "$(t display -p -t qv "#{alternate_on}")" = 0 ]' || bad "ctrl-z: still on the alternate screen"
[ "$(t display -p -t qv '#{cursor_flag}')" = 1 ] || bad "ctrl-z: cursor left hidden"
t send-keys -t qv "stty -g > $work/stty.stopped" Enter
wait_for '[ -s "$work/stty.stopped" ]' || bad "ctrl-z: the shell did not get the terminal"
cmp -s "$work/stty.before" "$work/stty.stopped" || bad "ctrl-z: terminal settings changed while stopped"
t send-keys -t qv "clear; fg; echo status=\$? > $work/status; stty -g > $work/stty.after" Enter
wait_for picture || bad "ctrl-z: fg did not redraw the picture"
[ "$(t display -p -t qv '#{cursor_flag}')" = 0 ] || bad "ctrl-z: cursor shown over the picture after fg"
t send-keys -t qv x
wait_for '[ -s "$work/stty.after" ]' || bad "ctrl-z: a key no longer ends the wait after fg"
grep -qx 'status=0' "$work/status" 2>/dev/null || bad "ctrl-z: $(cat "$work/status" 2>/dev/null)"
cmp -s "$work/stty.before" "$work/stty.after" 2>/dev/null || bad "ctrl-z: terminal settings changed"
grep -q $'^ :  8bit picture\r$' "$work/out.txt" || bad "ctrl-z: closing line missing"

# On the terminal itself: the closing line stands on the top row of the cleared screen.
fresh
cat > "$work/run2.sh" <<RUN
echo "before the run"
QIVO_DISPLAY=terminal "$qivo" "$samples/sky15.tim"
sleep 600
RUN
t -f /dev/null new-session -d -s qv -x 100 -y 40 "sh $work/run2.sh"
wait_for '[ "$(t display -p -t qv "#{alternate_on}")" = 1 ] && colour_screen | grep -q "48;2;"' ||
    bad "top row: no picture"
# 100 x 40 cells shrink the frame to 100 x 62 pixels; at 40 x 12 it is redrawn 38 x 24.
width() { screen | head -1 | grep -o $'\xe2\x96\x80' | wc -l; }
wait_for '[ "$(width)" = 100 ]' || bad "resize: first row $(width) cells wide, want 100"
t resize-window -t qv -x 40 -y 12
wait_for '[ "$(width)" = 38 ]' || bad "resize: not redrawn to 38 cells (got $(width))"
t send-keys -t qv q
wait_for 'screen | head -1 | grep -q "16bit picture"' || { bad "top row: closing line not on the top row"; screen | head -3; }
screen | grep -q 'before the run' && bad "top row: screen not cleared"

# At 320 x 100 cells the frame is drawn at scale 1: every half block exactly its two pixels.
fresh
t -f /dev/null new-session -d -s qv -x 320 -y 100 "QIVO_DISPLAY=terminal $qivo $samples/rings8.tim; sleep 600"
wait_for '[ "$(t display -p -t qv "#{alternate_on}")" = 1 ] && colour_screen | grep -q "48;2;"' ||
    bad "exact: no picture"
exact() { colour_screen > "$work/cells.txt" && "$xwdcheck" blocks "$work/cells.txt" "$samples/rings8.tim"; }
wait_for 'exact >/dev/null' || { bad "exact: half blocks differ"; exact; }
t send-keys -t qv q

[ $fail = 0 ] && echo "all terminal cases passed"
exit $fail
