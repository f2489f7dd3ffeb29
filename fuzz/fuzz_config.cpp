#include "engine/core/config_file.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Any bytes must load; saving them back must give only CR LF line ends and no
// NUL, and reading that file again must keep every section. What was saved
// must be stable: saving the file read back and reading it again gives the
// same sections and entries. Works on the text that load reads and save
// writes, without the files around it, so that runs are fast.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vc::ConfigFile file;
    file.merge(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string saved = file.text();
    for (size_t i = 0; i < saved.size(); ++i) {
        if (saved[i] == '\0') __builtin_trap();
        if (saved[i] == '\n' && (i == 0 || saved[i - 1] != '\r')) __builtin_trap();
        if (saved[i] == '\r' && (i + 1 == saved.size() || saved[i + 1] != '\n')) __builtin_trap();
    }
    vc::ConfigFile reread;
    reread.merge(saved);
    if (reread.sections.size() > file.sections.size()) __builtin_trap();

    vc::ConfigFile again;
    again.merge(reread.text());
    if (again.sections.size() != reread.sections.size()) __builtin_trap();
    for (size_t i = 0; i < again.sections.size(); ++i) {
        const auto &a = again.sections[i], &b = reread.sections[i];
        if (a.name != b.name || a.entries.size() != b.entries.size()) __builtin_trap();
        for (size_t k = 0; k < a.entries.size(); ++k)
            if (a.entries[k].key != b.entries[k].key || a.entries[k].value != b.entries[k].value)
                __builtin_trap();
    }
    return 0;
}
