#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UBSan
# (benchmarks and fuzz targets included, so they keep building) and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/build_config.sh"
configure_sanitized_build "$root" test -DKELVOX_BENCH=ON
cmake --build "$build"
# SDL wants a runtime folder of the user's, which a bare root shell lacks.
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
# The sanitizer's guess of where a dynamically loaded library's thread-local
# block starts misreads glibc's heap blocks when one lands 16 bytes into a
# page (the GL driver's do), and the leak search then crashes at exit. The
# blocks stay reachable from the thread's own descriptor, which it scans.
# Each test runs in a process of its own, so most of a run's time is fresh
# memory and the allocator's bookkeeping: a smaller quarantine reuses freed
# blocks sooner (a third fewer page faults), blocks are not pre-filled, and
# shorter allocation stacks are kept. About a tenth less CPU for the suite;
# a use after free within the last 16 MB freed is still caught.
export ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0:quarantine_size_mb=16:max_malloc_fill_size=0:malloc_context_size=10
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -LE gl
# The GL tests draw in a hidden window, each shard on a virtual X server of
# its own (tests/with_display.sh), with Mesa's software rasteriser; under CI
# a test that gets no context fails. The rasteriser draws on the test's own
# thread: ctest already keeps every core busy, and helper threads only add
# switching.
LIBGL_ALWAYS_SOFTWARE=1 LP_NUM_THREADS=0 ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -L gl
