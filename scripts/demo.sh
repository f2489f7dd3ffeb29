#!/usr/bin/env bash
# Installs what is missing, builds an optimised engine with the sample game
# data, starts the engine on that data and says what it loaded, runs the
# sample map headless for ten seconds of play, starts the game program on it
# under a virtual X server, runs a dedicated server with a headless client on
# it, then runs the benchmarks.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVOX_TESTS=OFF >/dev/null
cmake --build "$build"
"$build/tools/kelvox_startup_report" "$build/game-data"
"$build/tools/kelvox_demo_run" "$build/game-data"
# The game program on the sample map, in a window on a virtual X server with
# the software rasteriser, for 60 frames of its frame loop.
LIBGL_ALWAYS_SOFTWARE=1 SDL_AUDIODRIVER=dummy VC_NO_MESSAGE_BOX=1 KELVOX_GAME_DATA="$build/game-data" \
    xvfb-run -a -s "-screen 0 1280x720x24" "$build/game/kelvox" --frames 60 "Sample?Class=Gorvane.TMale1"
echo "kelvox ran 60 frames of the sample map in its window and ended"
# A dedicated server and a headless client on the sample map over 127.0.0.1.
bash "$root/scripts/demo_network.sh" "$build"
for b in "$build"/bench/bench_*; do
    [ -x "$b" ] && "$b" --benchmark_min_time=0.05
done
