# Sourced by test.sh and fuzz.sh: the one debug build with AddressSanitizer and
# UBSan that holds the tests, benchmarks and fuzz targets (build/test).
configure_test_build() {
    local root="$1"
    bash "$root/scripts/install-deps.sh"
    export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
    build="$root/build/test"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_CXX_COMPILER=clang++ -DKELVOX_SANITIZE=ON -DKELVOX_FUZZ=ON -DKELVOX_BENCH=ON >/dev/null
}
