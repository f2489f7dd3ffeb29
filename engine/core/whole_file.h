#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace vc {

// Reads a whole regular file into bytes. False for a path that cannot be
// opened, for anything but a regular file (a directory, a device, a pipe,
// which would block) and for a file of maxBytes bytes or more. A file that
// shrinks while read is taken as far as it goes.
bool readWholeFile(const std::filesystem::path& path, std::vector<uint8_t>& bytes,
                   uint64_t maxBytes = UINT64_MAX);

} // namespace vc
