#!/bin/sh
# Runs a windowed test on a virtual X server of its own. Tests running side by
# side on one display share its keyboard focus and its clipboard: one test's
# window taking focus or copying text changes what another reads. The server
# picks a free display number itself (-displayfd), so parallel starts never
# race for one.
dir=$(mktemp -d) || exit 1
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
server=$!
stop() {
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
}
# The number is written once the server accepts connections.
tries=0
until grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null; do
    if ! kill -0 "$server" 2>/dev/null || [ "$tries" -ge 200 ]; then
        echo "with_display.sh: the virtual X server did not start:" >&2
        cat "$dir/log" >&2
        stop
        rm -rf "$dir"
        exit 1
    fi
    tries=$((tries + 1))
    sleep 0.05
done
display=$(cat "$dir/display")
# Gone before the run, so that a run killed outright (the test harness ends
# its children's process group with SIGKILL) leaves no folder behind.
rm -rf "$dir"
trap 'stop; exit 143' TERM
trap 'stop; exit 130' INT
DISPLAY=":$display" "$@"
status=$?
stop
exit "$status"
