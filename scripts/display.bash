# Sourced by scripts/run: whether the user's X display answers, within a time limit (a server
# that accepts connections and never answers would otherwise keep xdpyinfo waiting for ever).
# The private server and the capture are tools/talvorin_sweep/run.py's.
display_answers() {
    [ -n "${DISPLAY:-}" ] && timeout -k 1 5 xdpyinfo >/dev/null 2>&1
}
