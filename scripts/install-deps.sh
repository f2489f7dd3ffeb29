#!/usr/bin/env bash
# Installs the Debian packages the build and tests need; does nothing when all are present.
set -euo pipefail
packages=(cmake ninja-build ccache g++ clang lld libclang-rt-14-dev libgtest-dev libbenchmark-dev lua5.4 netpbm imagemagick
          pkg-config libenet-dev libopenmpt-dev bb flobopuyo fonts-liberation2 libstb-dev libsdl2-dev
          libepoxy-dev xvfb xauth libgl1-mesa-dri)
# The demo's benchmark table.
packages+=(python3)
# Sound decoding.
packages+=(libsndfile1-dev)
# The engine's pointer-keyed hash maps.
packages+=(libabsl-dev)
# The editor's GUI.
packages+=(libimgui-dev)
# The sound library's reference tools, which check exported sounds.
packages+=(sndfile-programs)
missing=()
for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
