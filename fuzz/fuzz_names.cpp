#include "engine/core/name_table.h"

#include <cstddef>
#include <cstdint>

// Interning any bytes must round-trip through the case-insensitive index.
// The table only ever grows, so once it holds a million names the run goes on
// with lookups alone, which must find only an equal text and add nothing;
// otherwise a long run would end on its memory limit.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const uint32_t entries = vc::nameTable().size();
    if (entries >= 1'000'000) {
        vc::Name found = vc::findName(text, size);
        if (found != vc::Name() && !vc::equalsIgnoreCase(found.toString(), std::string_view(text, size)))
            __builtin_trap();
        if (vc::nameTable().size() != entries) __builtin_trap();
        return 0;
    }
    vc::Name n = vc::Name::intern(text, size);
    if (size > 0 && !vc::equalsIgnoreCase(n.toString(), std::string_view(text, size))) __builtin_trap();
    if (vc::findName(text, size) != n) __builtin_trap();
    return 0;
}
