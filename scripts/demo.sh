#!/usr/bin/env bash
# Installs what is missing, builds the optimised game program with the sample
# game data, starts the engine on that data and says what it loaded, runs the
# sample map headless for ten seconds of play, starts the game program on it
# under a virtual X server, saves four screenshots of it (the player's start, a
# lit room, the weapon firing, the editor on the map) and prints their paths,
# runs a dedicated server with a windowed client whose player walks on it,
# then builds and runs the headline benchmarks and prints their table.
# The whole benchmark suite is scripts/bench.sh.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/release_build.sh"
configure_release_build "$root"
# Only what the game needs comes first; the benchmarks build after it ran.
cmake --build "$build" --target kelvox kelvox-editor kelvox_startup_report kelvox_demo_run game_data
"$build/tools/kelvox_startup_report" "$build/game-data"
"$build/tools/kelvox_demo_run" "$build/game-data"
# SDL wants a runtime folder of the user's, which a bare root shell lacks.
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
# The game program on the sample map, in a window on a virtual X server with
# the software rasteriser, for 60 frames of its frame loop.
LIBGL_ALWAYS_SOFTWARE=1 SDL_AUDIODRIVER=dummy VC_NO_MESSAGE_BOX=1 KELVOX_GAME_DATA="$build/game-data" \
    xvfb-run -a -s "-screen 0 1280x720x24" "$build/bin/kelvox" --frames 60 Sample
echo "kelvox ran 60 frames of the sample map in its window and ended"
echo "screenshots of the sample map:"
bash "$root/scripts/demo_screenshots.sh" "$build" "$build/screenshots"
# A dedicated server and a windowed client on the sample map over 127.0.0.1.
bash "$root/scripts/demo_network.sh" "$build"

# The headline benchmarks: the script VM, the music player, sound decoding and
# the undo history against their peers (Lua, libopenmpt, libsndfile, memcpy)
# in the same run, and the world, server tick and replication times.
headline=(bench_interpreter bench_events bench_module_player bench_sound_decode bench_editor_history
          bench_world_tick bench_net_driver)
cmake --build "$build" --target "${headline[@]}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
run() {
    local name="$1"
    shift
    "$build/bench/$name" --benchmark_min_time=0.1 --benchmark_out_format=json --benchmark_out="$out/$name.json" \
        "$@" >/dev/null
}
run bench_interpreter --benchmark_filter='Int|Float|Call'
run bench_events --benchmark_filter=ScriptCallEvent
run bench_module_player --benchmark_filter='60s'
run bench_sound_decode --benchmark_filter=TenSecond
run bench_editor_history --benchmark_filter='BeginCommitLargeModel|MemcpyLargeModelBytes$'
run bench_world_tick --benchmark_filter=WorldStep1000
run bench_net_driver
python3 "$root/scripts/bench_summary.py" "$out"/*.json
