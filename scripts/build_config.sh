# Sourced by test.sh and fuzz.sh: the debug builds with AddressSanitizer and
# UBSan. build/test holds everything (tests, benchmarks, fuzz targets);
# build/fuzz only the fuzz targets, with coverage counters in the engine and
# optimised a little so that they run several times faster.
configure_sanitized_build() {
    local root="$1" name="$2"
    shift 2
    bash "$root/scripts/install-deps.sh"
    export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
    # Units that use a precompiled header are cached only with these.
    export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    build="$root/build/$name"
    # CI keeps line tables only: the sanitizers' reports still name file and
    # line, and the build writes and links a third as much. It also optimises
    # the libraries a little, which the tests' run time repays.
    local debug=()
    [ -n "${CI:-}" ] && debug=(-DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only -DKELVOX_OPTIMISE_LIBRARIES=ON)
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
        -DKELVOX_SANITIZE=ON -DKELVOX_FUZZ=ON -DKELVOX_SHARED_LIBS=ON "${debug[@]}" "$@" >/dev/null
}
