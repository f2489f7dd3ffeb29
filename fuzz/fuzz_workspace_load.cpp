#include "fuzz/workspace_load_checks.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A class source file as raw bytes: one byte picks the file's name and
// folder, then the file's text, a NUL, the reference of a default to set, a
// NUL and its value text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 4096) return 0;
    std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string parts[3];
    for (size_t part = 0, at = 0; part < 3 && at <= rest.size(); ++part) {
        size_t end = part < 2 ? rest.find('\0', at) : std::string::npos;
        if (end == std::string::npos) end = rest.size();
        parts[part] = rest.substr(at, end - at);
        at = end + 1;
    }
    vc::fuzzing::workspaceLoadFuzz().run(data[0], parts[0], parts[1], parts[2]);
    return 0;
}
