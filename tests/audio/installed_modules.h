#pragma once

// Module files shipped by installed Debian packages, used as real-world input.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace vc::test::modules {

// The package's files with the extension (lower case, with the dot); empty
// when the package is not installed.
std::vector<std::filesystem::path> installedFiles(const char* package, const char* extension);

std::vector<uint8_t> readFile(const std::filesystem::path& path);

} // namespace vc::test::modules
