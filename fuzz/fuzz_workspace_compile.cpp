#include "fuzz/workspace_compile_checks.h"

#include <cstddef>
#include <cstdint>
#include <string>

// An edited class source as raw bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    vc::fuzzing::workspaceCompileFuzz().run(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
