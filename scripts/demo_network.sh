#!/usr/bin/env bash
# A dedicated server of the sample game on the sample map and a client of the
# game program in a window on a virtual X server, over 127.0.0.1, driven
# through their control channels: the client's player starts at a
# PlayerStart, walks forward for a second with W held, and the server lists
# where it had the player before and after; then the server ends and the
# client reports the lost connection.
# Usage: demo_network.sh <build directory>
set -euo pipefail
build="$1"
kelvox="$build/bin/kelvox"
export KELVOX_GAME_DATA="$build/game-data" SDL_AUDIODRIVER=dummy VC_NO_MESSAGE_BOX=1 LIBGL_ALWAYS_SOFTWARE=1
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
port="${KELVOX_DEMO_PORT:-27787}"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
mkfifo "$dir/server.in" "$dir/client.in"

# Waits until the file holds the text (at most 60 s).
wait_for() {
    for _ in $(seq 600); do
        grep -qF -- "$2" "$1" && return 0
        sleep 0.1
    done
    echo "demo: no \"$2\" in $1" >&2
    cat "$1" >&2
    return 1
}

# Asks the server for its players and waits for the answer naming the
# client's player, which it prints.
server_player() {
    local seen
    seen="$(grep -c " name Visitor " "$dir/server.out" || true)"
    echo players >&3
    for _ in $(seq 300); do
        [ "$(grep -c " name Visitor " "$dir/server.out" || true)" -gt "$seen" ] && break
        sleep 0.1
    done
    grep " name Visitor " "$dir/server.out" | tail -n 1
}

"$kelvox" --server --control --port "$port" Sample \
    <"$dir/server.in" >"$dir/server.out" 2>"$dir/server.err" &
server=$!
exec 3>"$dir/server.in"
wait_for "$dir/server.out" "server running"

xvfb-run -a -s "-screen 0 640x360x24" "$kelvox" --control --width 640 --height 360 \
    "127.0.0.1:$port?Name=Visitor" <"$dir/client.in" >"$dir/client.out" 2>"$dir/client.err" &
client=$!
exec 4>"$dir/client.in"
for _ in $(seq 300); do
    echo players >&4
    sleep 0.2
    grep -q " name Visitor role 3 " "$dir/client.out" && break
done
wait_for "$dir/client.out" " name Visitor role 3 "
# The player's moves reach the server, which has it fall to the floor.
sleep 2
before="$(server_player)"
echo "press W" >&4
sleep 1
echo "release W" >&4
sleep 1
after="$(server_player)"
echo "exec exit" >&3
status=0
wait "$server" || status=$?
wait_for "$dir/client.err" "disconnected: "
echo "exec exit" >&4
wait "$client" || true
exec 3>&- 4>&-
echo "--- server (status $status): the client's player before and after a second of W held on the client"
echo "$before"
echo "$after"
echo "--- client"
grep "^disconnected: " "$dir/client.err" || true
