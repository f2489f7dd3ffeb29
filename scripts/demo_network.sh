#!/usr/bin/env bash
# A dedicated server and a headless client of the game program on the sample
# map over 127.0.0.1, driven through their control channels: the client
# lists its own pawn once it has arrived, the server lists the players it
# has, places the client's player next to the level's info actor and ends;
# the client then reports the lost connection.
# Usage: demo_network.sh <build directory>
set -euo pipefail
build="$1"
kelvox="$build/bin/kelvox"
export KELVOX_GAME_DATA="$build/game-data" SDL_AUDIODRIVER=dummy
port="${KELVOX_DEMO_PORT:-27787}"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
mkfifo "$dir/server.in" "$dir/client.in"

# Waits until the file holds the text (at most 30 s).
wait_for() {
    for _ in $(seq 300); do
        grep -qF -- "$2" "$1" && return 0
        sleep 0.1
    done
    echo "demo: no \"$2\" in $1" >&2
    cat "$1" >&2
    return 1
}

"$kelvox" --server --control --port "$port" "Sample?game=Gorvane.DeathMatchPlus" \
    <"$dir/server.in" >"$dir/server.out" 2>"$dir/server.err" &
server=$!
exec 3>"$dir/server.in"
wait_for "$dir/server.out" "server running"

"$kelvox" --headless --control "127.0.0.1:$port?Name=Visitor" \
    <"$dir/client.in" >"$dir/client.out" 2>"$dir/client.err" &
client=$!
exec 4>"$dir/client.in"
for _ in $(seq 150); do
    echo players >&4
    sleep 0.2
    grep -q " role 3 " "$dir/client.out" && break
done
wait_for "$dir/client.out" " role 3 "
echo players >&3
echo "place Visitor LevelInfo" >&3
echo "exec exit" >&3
status=0
wait "$server" || status=$?
wait "$client" || true
echo "--- server (status $status)"
grep -v '^done$' "$dir/server.out" || true
echo "--- client"
grep -v '^done$' "$dir/client.out" | uniq || true
exec 3>&- 4>&-
