#!/usr/bin/env bash
# Installs what is missing, builds an optimised engine with the sample game
# data, starts the engine on that data and says what it loaded, runs the
# sample map headless for ten seconds of play, then runs the benchmarks (the
# programs do not exist yet).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVOX_TESTS=OFF >/dev/null
cmake --build "$build"
"$build/tools/kelvox_startup_report" "$build/game-data"
"$build/tools/kelvox_demo_run" "$build/game-data"
for b in "$build"/bench/bench_*; do
    [ -x "$b" ] && "$b" --benchmark_min_time=0.05
done
