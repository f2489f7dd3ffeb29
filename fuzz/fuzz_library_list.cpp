#include "engine/core/directories.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// The install-location list the game-data search reads: any text gives its
// "path" entries without failing, and each entry written back as a quoted,
// escaped value of a line of its own reads back as itself.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const std::filesystem::path& path : vc::libraryListPaths(text)) {
        const std::string& value = path.native();
        if (value.find('\n') != std::string::npos) __builtin_trap();
        std::string line = "\t\"path\"\t\t\"";
        for (char c : value) {
            if (c == '"' || c == '\\') line += '\\';
            line += c;
        }
        line += "\"\r\n";
        const auto back = vc::libraryListPaths(line);
        if (back.size() != 1 || back[0].native() != value) __builtin_trap();
    }
    return 0;
}
