# Sourced by demo.sh and bench.sh: the optimised build in build/release,
# without the tests. release_build <targets...> builds only those.
source "$(dirname "${BASH_SOURCE[0]}")/build_config.sh"

configure_release_build() {
    local root="$1"
    bash "$root/scripts/install-deps.sh"
    build_environment "$root"
    build="$root/build/release"
    # clang compiles the optimised engine in about two thirds of gcc's time.
    local compiler=()
    command -v clang++ >/dev/null && compiler=(-DCMAKE_CXX_COMPILER=clang++)
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVOX_TESTS=OFF "${compiler[@]}" >/dev/null
}
