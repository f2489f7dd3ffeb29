#!/usr/bin/env bash
# Builds the optimised engine with every benchmark and runs them all (or the
# named ones, with the arguments after "--" passed to each), one after another.
#   bash scripts/bench.sh                          every benchmark
#   bash scripts/bench.sh bench_interpreter -- --benchmark_filter=Int
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/release_build.sh"
names=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    names+=("$1")
    shift
done
[ "${1:-}" = "--" ] && shift
configure_release_build "$root"
if [ ${#names[@]} -eq 0 ]; then
    for source in "$root"/bench/bench_*.cpp; do
        names+=("$(basename "$source" .cpp)")
    done
fi
cmake --build "$build" --target "${names[@]}"
# The benchmarks that open a window get a virtual X server; SDL wants a
# runtime folder of the user's, which a bare root shell lacks.
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}" SDL_AUDIODRIVER=dummy LIBGL_ALWAYS_SOFTWARE=1
# One virtual X server serves the whole run.
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c \
    'build="$1"; shift; while [ "$1" != "--" ]; do names+=("$1"); shift; done; shift
     for name in "${names[@]}"; do "$build/bench/$name" "$@"; done' \
    run "$build" "${names[@]}" -- "$@"
