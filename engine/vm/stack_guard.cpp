#include "engine/vm/call_support.h"

#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace vc::vm {

namespace {

// Constant-initialised, so reading them costs no initialisation check.
// floor: the lowest address a call may start from on this thread, the
// stack's end plus a reserve for one more call at its deepest; room: the
// stack above the floor. Both 0 when the bounds are unknown, which leaves
// only the call-count guard.
thread_local uintptr_t floor = 0;
thread_local size_t room = 0;
thread_local bool floorKnown = false;

void learnFloor() {
    floorKnown = true;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
    void* end = nullptr;
    size_t size = 0;
    const bool known = pthread_attr_getstack(&attributes, &end, &size) == 0;
    pthread_attr_destroy(&attributes);
    if (!known) return;
    const size_t reserve = std::min<size_t>(size / 4, kCallStackReserve);
    floor = uintptr_t(end) + reserve;
    room = size - reserve;
}

} // namespace

bool stackShort() {
    if (!floorKnown) learnFloor();
    return uintptr_t(__builtin_frame_address(0)) < floor;
}

bool callsTooDeep(int32_t callDepth, int32_t nesting) {
    if (!floorKnown) learnFloor();
    const uint64_t measure =
        uint64_t(std::max(callDepth, 0)) * kCallStack + uint64_t(std::max(nesting, 0)) * kNestingStack;
    return (floor && measure > room) || uintptr_t(__builtin_frame_address(0)) < floor;
}

} // namespace vc::vm
