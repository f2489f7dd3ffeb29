#include "fuzz/workspace_message_checks.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Compiler log lines as raw bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vc::fuzzing::checkCompilerLine(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
