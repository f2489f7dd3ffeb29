#include "engine/natives/content_natives.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Any Object value of a .int file gives each field without a fault, and a
// field is always a piece of the value that follows its name and "=".
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    for (std::string_view field : {"Name", "Class", "MetaClass", "Description"}) {
        const std::string text = vc::intObjectField(value, field);
        if (text.empty()) continue;
        const std::string after = std::string(field) + "=";
        const size_t at = value.find(after);
        if (at == std::string_view::npos || value.find(text, at + after.size()) == std::string_view::npos)
            __builtin_trap();
        // An unquoted field stops at the first "," or ")".
        if (text.find_first_of(",)") != std::string::npos && value.find(after + "\"") == std::string_view::npos)
            __builtin_trap();
    }
    return 0;
}
