#include "engine/core/name_table.h"

#include <cstddef>
#include <cstdint>

// Interning any bytes must round-trip through the case-insensitive index.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    vc::Name n = vc::Name::intern(text, size);
    if (size > 0 && !vc::equalsIgnoreCase(n.toString(), std::string_view(text, size))) __builtin_trap();
    if (vc::findName(text, size) != n) __builtin_trap();
    return 0;
}
