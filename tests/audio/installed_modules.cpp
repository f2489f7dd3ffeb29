/*
 * Finds a Debian package's installed files by extension through dpkg, and reads whole files into
 * memory.
 */
#include "tests/audio/installed_modules.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace vc::test::modules {

std::vector<std::filesystem::path> installedFiles(const char* package, const char* extension) {
    std::vector<std::filesystem::path> files;
    // dpkg's complaint about an unknown package is discarded; no lines arrive and the list stays
    // empty.
    const std::string command = std::string("dpkg -L ") + package + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return files;
    char line[4096];
    while (fgets(line, sizeof line, pipe)) {
        std::string path(line);
        // fgets keeps the line end, which would otherwise become part of the extension and spoil
        // the match.
        while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
            path.pop_back();
        std::filesystem::path p(path);
        std::string ext = p.extension().string();
        for (char& ch : ext)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        // dpkg -L lists directories too, and files deleted since installation.
        if (ext == extension && std::filesystem::is_regular_file(p)) files.push_back(p);
    }
    pclose(pipe);
    return files;
}

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
    // A file that cannot be opened gives an empty vector, not an error.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace vc::test::modules
