#include "engine/vm/call_support.h"

#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace vc::vm {

namespace {

// The lowest address a call may start from on this thread: the stack's end
// plus a reserve for one more call at its deepest; 0 when the bounds are
// unknown, which leaves only the call-count guard.
uintptr_t callFloor() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
    void* end = nullptr;
    size_t size = 0;
    const bool known = pthread_attr_getstack(&attributes, &end, &size) == 0;
    pthread_attr_destroy(&attributes);
    return known ? uintptr_t(end) + std::min<size_t>(size / 4, kCallStackReserve) : 0;
}

// Constant-initialised, so reading them costs no initialisation check.
thread_local uintptr_t floor = 0;
thread_local bool floorKnown = false;

} // namespace

bool stackShort() {
    if (!floorKnown) {
        floor = callFloor();
        floorKnown = true;
    }
    return uintptr_t(__builtin_frame_address(0)) < floor;
}

} // namespace vc::vm
