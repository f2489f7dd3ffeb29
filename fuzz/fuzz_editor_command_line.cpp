#include "fuzz/editor_command_line_checks.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The bytes are one editor command line, as typed into the log window or
// given to an exec action.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checkEditorCommandLine(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
