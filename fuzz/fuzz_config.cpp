#include "engine/core/config_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// Any bytes must load; saving them back must give only CR LF line ends and no
// NUL, and reading that file again must keep every section. What was saved
// must be stable: saving the file read back writes the same bytes.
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
    if (!reread.save()) __builtin_trap();
    std::ifstream again(reread.path, std::ios::binary);
    if (std::string((std::istreambuf_iterator<char>(again)), {}) != saved) __builtin_trap();
    return 0;
}
