#pragma once

// Counts the heap allocations of the audio test program (it replaces the
// global operator new), so tests can show that rendering allocates nothing
// and that a hostile file keeps the peak of live heap bytes small.

#include <cstdint>

namespace vc::test {

uint64_t allocationCount();
uint64_t liveHeapBytes();
// The largest live byte count since the last reset.
uint64_t peakHeapBytes();
void resetPeakHeapBytes();

} // namespace vc::test
