# Sourced by test.sh and fuzz.sh: the debug builds with AddressSanitizer and
# UBSan. build/test holds everything (tests, benchmarks, fuzz targets);
# build/fuzz only the fuzz targets, with coverage counters in the engine and
# optimised a little so that they run several times faster. release_build.sh
# takes the compilers' settings from here.

# The settings every build of the tree at $1 runs its compilers with.
build_environment() {
    export CCACHE_BASEDIR="$1" CCACHE_NOHASHDIR=1
    # Units that use a precompiled header are cached only with these.
    export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    # A miss then costs one compile: the compiler's own dependency file names
    # the inputs, instead of a second preprocessing of every header (about a
    # second of CPU per unit, a tenth of a cold build).
    export CCACHE_DEPEND=1
    # The compilers' heap on transparent huge pages: a quarter to a half of
    # the page faults and a tenth less CPU per unit. Programs built with the
    # sanitizers have their own allocator and ignore it.
    case "${GLIBC_TUNABLES:-}" in
    *glibc.malloc.hugetlb*) ;;
    "") export GLIBC_TUNABLES=glibc.malloc.hugetlb=1 ;;
    *) export GLIBC_TUNABLES="$GLIBC_TUNABLES:glibc.malloc.hugetlb=1" ;;
    esac
}

configure_sanitized_build() {
    local root="$1" name="$2"
    shift 2
    bash "$root/scripts/install-deps.sh"
    build_environment "$root"
    build="$root/build/$name"
    # CI keeps line tables only: the sanitizers' reports still name file and
    # line, and the build writes and links a third as much. It also optimises
    # the libraries a little, which the tests' run time repays. Both are set on
    # every configure: the cache keeps what the last one set, and a CI run must
    # not leave a later local build with line tables only.
    local debug=(-DCMAKE_CXX_FLAGS_DEBUG=-g -DKELVOX_OPTIMISE_LIBRARIES=OFF)
    [ -n "${CI:-}" ] && debug=(-DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only -DKELVOX_OPTIMISE_LIBRARIES=ON)
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
        -DKELVOX_SANITIZE=ON -DKELVOX_FUZZ=ON -DKELVOX_SHARED_LIBS=ON "${debug[@]}" "$@" >/dev/null
}
