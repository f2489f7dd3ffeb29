#include "engine/vm/call_support.h"

#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace vc::vm {

bool stackShort() {
    // The lowest address a call may start from on this thread: the stack's
    // end plus a reserve for one more call at its deepest. Unknown bounds
    // leave only the call-count guard.
    thread_local const uintptr_t floor = [] {
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) != 0) return uintptr_t(0);
        void* end = nullptr;
        size_t size = 0;
        const bool known = pthread_attr_getstack(&attributes, &end, &size) == 0;
        pthread_attr_destroy(&attributes);
        if (!known) return uintptr_t(0);
        return uintptr_t(end) + std::min<size_t>(size / 4, kCallStackReserve);
    }();
    return uintptr_t(__builtin_frame_address(0)) < floor;
}

} // namespace vc::vm
