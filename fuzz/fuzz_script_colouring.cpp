// Any bytes as a class source in the script editor: its line index, its runs
// and the view geometry over it.

#include "fuzz/script_colouring_checks.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checkScriptColouring(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
