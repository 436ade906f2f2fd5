# shellcheck disable=SC2034  # display_error is read by the scripts that source this file
# Sourced by scripts/run and scripts/sweep: the user's X display or a private
# Xvfb, finding SDL's window, and dumping it while the tool waits for its final key.

display_xvfb_pid=
display_error=
# Seconds between looks at the log; the sweep looks more often, it runs many short tests.
display_poll=0.1

# The user's display is used when DISPLAY is set and the server answers.
display_answers() {
    [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1
}

# display_start_xvfb WORK: a private 1920 x 1080 x 24 server; exports DISPLAY.
# Returns 1, with the reason in display_error, when it does not come up within 30 s.
display_start_xvfb() {
    local work=$1 i number='' tick
    Xvfb -displayfd 3 -noreset -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    display_xvfb_pid=$!
    # Looked at with builtins every 5 ms: the server is up in a few tens of them.
    mkfifo "$work/xvfb.tick" 2>/dev/null
    exec {tick}<>"$work/xvfb.tick"
    for ((i = 0; i < 6000; i++)); do
        { read -r number <"$work/display" && [[ $number =~ ^[0-9]+$ ]]; } 2>/dev/null && break
        number=
        if ! kill -0 "$display_xvfb_pid" 2>/dev/null; then
            exec {tick}<&-
            cat "$work/xvfb.log" >&2
            display_error="Xvfb did not start"
            display_xvfb_pid=
            return 1
        fi
        read -r -t 0.005 -u "$tick" _
    done
    exec {tick}<&-
    [ -n "$number" ] || { display_error="Xvfb reported no display within 30 s"; return 1; }
    DISPLAY=:$number
    export DISPLAY
}

display_stop_xvfb() {
    [ -n "$display_xvfb_pid" ] || return 0
    kill "$display_xvfb_pid" 2>/dev/null && wait "$display_xvfb_pid" 2>/dev/null
    display_xvfb_pid=
}

# SDL draws into the one viewable window two levels below the root: inside its own
# top-level window, or centred in a screen-sized one when full screen.
# display_sdl_window [INFO]: prints its id; INFO gets xwininfo's description of it.
display_sdl_window() {
    local id info
    # One pass: the windows of the second-smallest indentation of the tree.
    while read -r id; do
        info=$(xwininfo -id "$id") || continue
        if [[ $info == *IsViewable* ]]; then
            [ $# -lt 1 ] || printf '%s\n' "$info" >"$1"
            echo "$id"
            return 0
        fi
    done < <(xwininfo -root -tree | awk '
        /^ +0x[0-9a-f]+ / { match($0, /^ +/); n++; depth[n] = RLENGTH; id[n] = $1
                            if (!(RLENGTH in seen)) { seen[RLENGTH] = 1; levels[++k] = RLENGTH } }
        END { first = second = -1
              for (i = 1; i <= k; i++) if (first < 0 || levels[i] < first) first = levels[i]
              for (i = 1; i <= k; i++) if (levels[i] > first && (second < 0 || levels[i] < second)) second = levels[i]
              for (i = 1; i <= n; i++) if (depth[i] == second) print id[i] }')
    return 1
}

# The SDL window, looked up while the tool measures, so the capture at its final key only dumps it.
display_window=

# display_dump_window OUT.xwd [INFO]: the SDL window as xwd dumps it; INFO gets
# xwininfo's description (visual class, whether its colour map is installed).
display_dump_window() {
    local window=$display_window info=${2:-} describe=0 dumped=1 lines=()
    if [ -n "$window" ]; then
        # The description is taken beside the dump, not when the window was found: it must
        # still be viewable, and its colour map may have been installed since.
        if [ -n "$info" ]; then
            xwininfo -id "$window" >"$info" 2>/dev/null &
            describe=$!
        fi
        xwd -silent -id "$window" -out "$1" 2>/dev/null
        dumped=$?
        if [ -z "$info" ]; then
            [ "$dumped" != 0 ] || return 0
        elif wait "$describe" && [ "$dumped" = 0 ]; then
            mapfile -t lines <"$info"
            [[ ${lines[*]} != *IsViewable* ]] || return 0
        fi
    fi
    # Not found early, or gone since: looked up afresh.
    window=$(display_sdl_window "${2:-/dev/null}") || return 1
    xwd -silent -id "$window" -out "$1"
}

# display_watch_and_capture WORK LOG COMMAND...: waits for the frame-rate line of a
# fresh LOG, then runs COMMAND. Leaves WORK/captured (COMMAND succeeded) or
# WORK/nocapture (with the reason) behind.
display_watch_and_capture() {
    local work=$1 log=$2 waited=0 old tick
    shift 2
    # Pauses without a process each: a read that times out on a FIFO nobody writes.
    mkfifo "$work/tick" 2>/dev/null
    exec {tick}<>"$work/tick"
    # The tool replaces the log; until it has, an old log may already hold a frame-rate line.
    old=$(stat -c '%i %s %y' "$log" 2>/dev/null || echo none)
    local limit
    limit=$(awk -v p="$display_poll" 'BEGIN { printf "%d", 10 / p }')
    until if [ "$old" = none ]; then [ -e "$log" ]; else [ "$(stat -c '%i %s %y' "$log" 2>/dev/null || echo none)" != "$old" ]; fi; do
        # The log is created before the first key wait; no new log this long after start means none.
        ((waited++ < limit)) || { echo "no new $log to watch" >"$work/nocapture"; display_release "$work"; return; }
        read -r -t "$display_poll" -u "$tick" _
    done
    exec {tick}<&-
    # tail follows the log as it grows (woken by the kernel, no polling beside the
    # tool's own frame-rate loop) and ends with this watcher (--pid), also when the
    # watcher is stopped first; the loop then sees the end of its input.
    # Once the mode is set (its report begins), the window is looked up while the tool measures.
    local me=$BASHPID found=1 line
    display_window=
    while IFS= read -r line; do
        case $line in
        'VideoModeNumber = '*) [ -n "$display_window" ] || display_window=$(display_sdl_window) || display_window= ;;
        'Measured '*FPS* | 'FPS measure error'*) found=0; break ;;
        esac
    done < <(exec tail -n +1 -f --pid="$me" "$log" 2>/dev/null)
    if [ "$found" != 0 ]; then
        echo "the log ended without a frame-rate line" >"$work/nocapture"
    elif "$@"; then
        : >"$work/captured"
    else
        echo "capturing the window failed" >"$work/nocapture"
    fi
    display_release "$work"
}

# Wakes display_relay_keys at once. Opened for reading and writing, the FIFO never
# blocks, also when no relay listens.
display_release() {
    [ -p "$1/done" ] || return 0
    echo wake 1<>"$1/done"
}

# display_relay_keys WORK: keys from a pipe or file: pass the first one on (a stand-in
# when the input is empty: the key is discarded either way), hold the rest back until
# the capture is done.
display_relay_keys() {
    local work=$1 wake
    mkfifo "$work/done" 2>/dev/null
    exec {wake}<>"$work/done"
    dd bs=1 count=1 status=none of="$work/key" 2>/dev/null
    if [ -s "$work/key" ]; then cat "$work/key"; else printf ' '; fi
    # The watcher leaves its mark before it wakes us; the time limit covers a wake-up missed.
    until [ -e "$work/captured" ] || [ -e "$work/nocapture" ]; do read -r -t 1 -u "$wake" _; done
    exec {wake}<&-
    exec cat
}
