#!/usr/bin/env bash
# Builds the fuzz targets (ASan+UBSan, at -O1, with coverage counters in every
# library, in build/fuzz) and runs the named ones, or every fuzz_* target, for
# the given seconds (default 60) over its seed corpus fuzz/corpus/<target>/,
# several at once (KELVOX_FUZZ_JOBS, default half the cores). New corpus
# entries, findings, logs and anything else a target writes go to a scratch
# folder outside the repository (KELVOX_FUZZ_SCRATCH, default a new folder
# under /tmp, removed at the end unless a target failed or KELVOX_FUZZ_KEEP is
# set). KELVOX_FUZZ_BUILD names a build folder whose targets are
# already built (the tests' build/test, for CI's short run) instead.
# Prints one line per target and exits non-zero when any target failed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
case "$seconds" in '' | *[!0-9]*)
    echo "usage: $0 [seconds [target...]]" >&2
    exit 2
    ;;
esac
jobs="${KELVOX_FUZZ_JOBS:-$(($(nproc) / 2))}"
[ "$jobs" -ge 1 ] || jobs=1

targets=("${@:2}")
if [ ${#targets[@]} -eq 0 ]; then
    for source in "$root"/fuzz/fuzz_*.cpp; do
        [ -e "$source" ] && targets+=("$(basename "$source" .cpp)")
    done
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets" >&2; exit 1; }
if [ -n "${KELVOX_FUZZ_BUILD:-}" ]; then
    build="$(cd "$KELVOX_FUZZ_BUILD" && pwd)"
else
    source "$root/scripts/build_config.sh"
    # Every library is built with coverage counters too, or the fuzzers would
    # be blind to everything but their own source.
    configure_sanitized_build "$root" fuzz -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" \
        -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DKELVOX_TESTS=OFF -DKELVOX_BENCH=OFF
    cmake --build "$build" --target "${targets[@]}"
fi

scratch="${KELVOX_FUZZ_SCRATCH:-$(mktemp -d /tmp/kelvox-fuzz.XXXXXX)}"
mkdir -p "$scratch"
# Targets that go through files write them here; memory-backed when possible.
tmp="$(mktemp -d "$( [ -w /dev/shm ] && echo /dev/shm || echo "$scratch")/kelvox-fuzz-tmp.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
# Same sanitizer settings as the tests (see scripts/test.sh).
export ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0:quarantine_size_mb=16:max_malloc_fill_size=0:malloc_context_size=10
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Memory and time an input may cost. Both are tight, so that an input which
# makes the program hold far beyond its size, or work for seconds, is a
# finding; a target gets more only here, with the reason.
limits() {
    local memory="-rss_limit_mb=512 -malloc_limit_mb=256"
    case "$1" in
        # An input writes and loads a map of up to a megabyte of light bits
        # whose entries name millions of texels. The level's atlas places two
        # texels a stored byte past a floor of a megatexel, so about 2 M at
        # most, and each placed texel is positioned, copied and expanded
        # whatever lights it: the slowest seed (a megatexel) takes 0.5 s of
        # CPU in this build and 0.6 to 1.7 s in the tests' build with its
        # libraries unoptimised, which a local CI-style run uses, and the
        # budget's 2 M twice that: more than 2 s of wall clock there.
        fuzz_map_lighting) echo "$memory -timeout=5" ;;
        # A brush builder makes up to 100000 faces: the slowest seeds (a
        # curved builder near that cap) take 0.6 s of CPU in this build and
        # 1.4 s in the tests' build with its libraries unoptimised, which a
        # local CI-style run uses; beside another fuzzer on a loaded machine
        # that is more than 2 s of wall clock.
        fuzz_native_builders) echo "$memory -timeout=10" ;;
        *) echo "$memory -timeout=2" ;;
    esac
}

# One target: fuzz, then write "<executions> <findings>" to its result file.
run_target() {
    local name="$1" exe="$build/fuzz/$1" out="$scratch/$1"
    mkdir -p "$out/new" "$out/findings" "$tmp/$name"
    local corpus=("$out/new")
    [ -d "$root/fuzz/corpus/$name" ] && corpus+=("$root/fuzz/corpus/$name")
    local status=0
    # Run inside the scratch folder: whatever else libFuzzer writes (crash
    # files of a child, fuzz-N.log) lands there, never in the repository.
    (cd "$out" && TMPDIR="$tmp/$name" "$exe" -max_total_time="$seconds" $(limits "$name") \
        -print_final_stats=1 -close_fd_mask=3 -artifact_prefix="$out/findings/" "${corpus[@]}") \
        >"$out/log" 2>&1 || status=$?
    local runs findings
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/log" | tail -1)"
    [ -n "$runs" ] || runs="$(grep -o '^#[0-9]*' "$out/log" | tail -1 | tr -d '#')"
    findings="$(find "$out/findings" -type f | wc -l)"
    [ "$status" -eq 0 ] || [ "$findings" -gt 0 ] || findings=1 # died without leaving its input
    echo "${runs:-0} $findings" >"$out/result"
}

running=0
for name in "${targets[@]}"; do
    if [ ! -x "$build/fuzz/$name" ]; then
        echo "missing $build/fuzz/$name" >&2
        exit 1
    fi
    run_target "$name" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
done
wait

crashed=0
for name in "${targets[@]}"; do
    read -r runs findings <"$scratch/$name/result"
    corpus="fuzz/corpus/$name"
    [ -d "$root/$corpus" ] || corpus="no seed corpus"
    line="$(printf '%-32s %12s executions  %d crashes  (%s)' "$name" "$runs" "$findings" "$corpus")"
    # libFuzzer stops checking each input for leaks when inputs keep memory
    # they do not free; the target should give it back.
    grep -q "disabled leak detection" "$scratch/$name/log" && line+="  leak detection disabled"
    if [ "$findings" -gt 0 ]; then
        crashed=$((crashed + 1))
        line+="  see $scratch/$name/log and $scratch/$name/findings/"
    fi
    echo "$line"
done
# A scratch folder of our own goes unless its findings or logs are wanted.
if [ -z "${KELVOX_FUZZ_SCRATCH:-}" ] && [ -z "${KELVOX_FUZZ_KEEP:-}" ] && [ "$crashed" -eq 0 ]; then
    rm -rf "$scratch"
    echo "${seconds} s per target"
else
    echo "${seconds} s per target, scratch $scratch"
fi
echo "fuzz: $((${#targets[@]} - crashed)) passed, $crashed failed"
[ "$crashed" -eq 0 ]
