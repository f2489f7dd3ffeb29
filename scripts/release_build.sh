# Sourced by demo.sh and bench.sh: the optimised build in build/release,
# without the tests. release_build <targets...> builds only those.
configure_release_build() {
    local root="$1"
    bash "$root/scripts/install-deps.sh"
    export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
    export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    build="$root/build/release"
    # clang compiles the optimised engine in about two thirds of gcc's time.
    local compiler=()
    command -v clang++ >/dev/null && compiler=(-DCMAKE_CXX_COMPILER=clang++)
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVOX_TESTS=OFF "${compiler[@]}" >/dev/null
}
