# Shared by the end-to-end scripts under X: an Xvfb server of the script's own. The script
# sources this and provides $tmp (a scratch folder) and fail MESSAGE; start_xvfb sets
# xvfb_pid, for the script's clean-up, and DISPLAY.

# start_xvfb SIZE (WxH): every wait is bounded.
start_xvfb()
{
    # -displayfd picks a free display number, so tests running side by side never share one.
    Xvfb -displayfd 3 -screen 0 "${1}x24" -nolisten tcp -noreset 3>"$tmp/display" \
        2>"$tmp/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 200); do
        [ -s "$tmp/display" ] && break
        kill -0 "$xvfb_pid" 2>/dev/null || { cat "$tmp/xvfb.log"; fail "Xvfb did not start"; }
        sleep 0.1
    done
    [ -s "$tmp/display" ] || fail "Xvfb gave no display number"
    export DISPLAY=:$(cat "$tmp/display")
    unset WAYLAND_DISPLAY TMUX
}
