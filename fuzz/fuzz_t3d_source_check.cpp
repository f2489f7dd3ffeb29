// T3D map text read line by line by the map build's strict check: nothing may
// read outside the text or a value, fail to end, or throw; every fault names
// a line of the text.

#include "editor/services/t3d_source_check.h"
#include "engine/vm/startup.h"
#include "fuzz/t3d_level.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::noLeakCheckPerInput(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = [] {
        vc::startEngine(KELVOX_FUZZ_GAME_DATA);
        return true;
    }();
    static_cast<void>(started);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    int32_t lines = 1;
    for (char c : text)
        lines += c == '\n';
    for (const vc::MapSourceFault& fault : vc::checkMapSource(text))
        if (fault.line < 1 || fault.line > lines || fault.reason.empty()) std::abort();
    return 0;
}
