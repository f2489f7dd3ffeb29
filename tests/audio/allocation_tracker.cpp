/*
 * Replaces the program's global new and delete with versions over malloc and free that keep three
 * atomic figures: allocations made, bytes now live and the highest live total. Both directions
 * measure a block with malloc_usable_size, so a block takes off on release what it added on
 * allocation, without a header or size table. Direct malloc calls and the aligned forms of new
 * bypass the counters.
 */
#include "tests/audio/allocation_tracker.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {
std::atomic<uint64_t> count{0};
std::atomic<uint64_t> live{0};
std::atomic<uint64_t> peak{0};

void* allocate(size_t size) {
    // new must give a non-null pointer even for zero bytes, so size 0 becomes 1.
    void* p = std::malloc(size ? size : 1);
    if (!p) return nullptr;
    count.fetch_add(1, std::memory_order_relaxed);
    const uint64_t now =
        live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
    uint64_t seen = peak.load(std::memory_order_relaxed);
    // Raises the peak without a lock: a failed exchange reloads seen, and the loop ends once this
    // value is stored or another thread has recorded one at least as high.
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
    return p;
}

void release(void* p) {
    if (!p) return;
    // Measured before free, as the pointer may not be inspected afterwards.
    live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}
} // namespace

namespace vc::test {
uint64_t allocationCount() {
    return count.load(std::memory_order_relaxed);
}
uint64_t liveHeapBytes() {
    return live.load(std::memory_order_relaxed);
}
uint64_t peakHeapBytes() {
    return peak.load(std::memory_order_relaxed);
}
void resetPeakHeapBytes() {
    peak.store(live.load(std::memory_order_relaxed), std::memory_order_relaxed);
}
} // namespace vc::test

// Kept out of line so the compiler does not pair inlined malloc and free
// across call sites and warn about a mismatch that is not there.
[[gnu::noinline]] void* operator new(size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
[[gnu::noinline]] void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    release(p);
}
[[gnu::noinline]] void operator delete[](void* p) noexcept {
    release(p);
}
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept {
    release(p);
}
[[gnu::noinline]] void operator delete[](void* p, size_t) noexcept {
    release(p);
}
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept {
    release(p);
}
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept {
    release(p);
}
