#pragma once

// Counts every heap allocation of the benchmark process, so a benchmark can
// show how many allocations one operation makes. Include it in exactly one
// source file of a benchmark program: it replaces the global operator new.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace bench {
inline std::atomic<uint64_t> allocationCount{0};
inline uint64_t allocations() { return allocationCount.load(std::memory_order_relaxed); }
} // namespace bench

// Kept out of line so the compiler does not pair the inlined malloc and free
// across call sites and warn about a mismatch that is not there.
[[gnu::noinline]] void* operator new(size_t size) {
    bench::allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }
