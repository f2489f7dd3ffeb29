#!/usr/bin/env bash
# Four screenshots of the sample map: the player at a start, a lit room, the
# weapon firing and the editor on the map, each a scripted run in a window on
# a virtual X server with the software rasteriser. Prints their paths.
# Usage: demo_screenshots.sh <build directory> <output folder>
set -euo pipefail
build="$1"
out="$2"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
export KELVOX_GAME_DATA="$build/game-data" LIBGL_ALWAYS_SOFTWARE=1 SDL_AUDIODRIVER=dummy VC_NO_MESSAGE_BOX=1
# SDL wants a runtime folder of the user's, which a bare root shell lacks.
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"

windowed() {
    xvfb-run -a -s "-screen 0 1280x720x24" "$@" >/dev/null
}

# Where the first start puts the player, once landed.
windowed "$build/bin/kelvox" --frames 30 --screenshot "$out/start.bmp" Sample
# The hall under its two lights, from its north-east corner.
windowed "$build/bin/kelvox" --frames 30 --at "10:exec teleport 440 330 -24 0" --at "11:exec lookat -256 -200 -40" \
    --screenshot "$out/lit-room.bmp" Sample
# At the brick wall, three frames into a shot.
windowed "$build/bin/kelvox" --frames 30 --at "10:exec teleport 0 -100 -24 0" --at "11:exec lookat 0 -384 0" \
    --at "26:press LeftMouse" --at "27:release LeftMouse" --screenshot "$out/firing.bmp" Sample
windowed "$build/bin/kelvox-editor" --frames 30 --screenshot "$out/editor.bmp" Sample
for shot in start lit-room firing editor; do
    echo "$out/$shot.bmp"
done
