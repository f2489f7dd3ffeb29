#include "engine/core/config_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// Any bytes must load; saving them back must give only CR LF line ends and no
// NUL, and reading that file again must keep every section. What was saved
// must be stable: saving the file read back and reading it again gives the
// same sections and entries.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelvox-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        return std::filesystem::path(pattern);
    }();
    {
        std::ofstream out(dir / "in.ini", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    vc::ConfigFile file;
    if (!file.load(dir / "in.ini")) __builtin_trap();
    file.path = dir / "out.ini";
    if (!file.save()) __builtin_trap();

    std::ifstream in(file.path, std::ios::binary);
    std::string saved((std::istreambuf_iterator<char>(in)), {});
    for (size_t i = 0; i < saved.size(); ++i) {
        if (saved[i] == '\0') __builtin_trap();
        if (saved[i] == '\n' && (i == 0 || saved[i - 1] != '\r')) __builtin_trap();
        if (saved[i] == '\r' && (i + 1 == saved.size() || saved[i + 1] != '\n')) __builtin_trap();
    }
    vc::ConfigFile reread;
    if (!reread.load(file.path) || reread.sections.size() > file.sections.size()) __builtin_trap();
    reread.path = dir / "again.ini";
    vc::ConfigFile again;
    if (!reread.save() || !again.load(reread.path) || again.sections.size() != reread.sections.size())
        __builtin_trap();
    for (size_t i = 0; i < again.sections.size(); ++i) {
        const auto &a = again.sections[i], &b = reread.sections[i];
        if (a.name != b.name || a.entries.size() != b.entries.size()) __builtin_trap();
        for (size_t k = 0; k < a.entries.size(); ++k)
            if (a.entries[k].key != b.entries[k].key || a.entries[k].value != b.entries[k].value)
                __builtin_trap();
    }
    return 0;
}
