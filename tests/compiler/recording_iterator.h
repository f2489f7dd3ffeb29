#pragma once

#include "engine/core/frame.h"
#include "engine/vm/native_args.h"

#include <cstdint>
#include <vector>

namespace vc::test {

// Every value the recording iterator handed to a loop body, in order.
inline std::vector<int32_t> handedOut;

// The iterator native Each(Count, out I): I = 0 .. Count-1, recording every
// value it hands to the loop body.
inline void recordingEach(UObject*, Frame& frame, void*) {
    const int32_t count = vm::readArg<int32_t>(frame);
    int32_t& item = readOutParam<int32_t>(frame);
    frame.endParms();
    int32_t next = 0;
    frame.iterate([&] {
        if (next >= count) return false;
        item = next++;
        handedOut.push_back(item);
        return true;
    });
}

} // namespace vc::test
