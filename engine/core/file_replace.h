#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace vc {

// Writes the bytes to path.tmp, forces them to the disk and renames the file
// over path, so that a failed or interrupted save leaves the old file whole.
// The folder must exist. True only when every step succeeded; on failure no
// .tmp of ours is left behind.
bool replaceFileBytes(const std::filesystem::path& path, std::span<const uint8_t> bytes);

struct FileBytes {
    std::filesystem::path path;
    std::span<const uint8_t> bytes;
};
// The same for files that belong together: every .tmp is written first, and
// the files are renamed only when all of them were, so a failed write leaves
// every old file.
bool replaceFilesBytes(std::span<const FileBytes> files);

} // namespace vc
