#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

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
// every old file. A folder standing at a target's name fails the whole set
// before anything is written; should a rename fail all the same, the files
// it had made anew are removed again. On failure `failed`, when given, is
// set to the index of the first file that could not be written or renamed.
bool replaceFilesBytes(std::span<const FileBytes> files, size_t* failed = nullptr);

// The same for files that do not depend on each other: each is replaced as
// replaceFileBytes would, and a failed one leaves its old file without
// stopping the others. The disk work is shared: the data of all files is
// flushed together before any is renamed, and each folder is synced once.
// Entry i tells whether file i was replaced.
std::vector<bool> replaceEachFileBytes(std::span<const FileBytes> files);

} // namespace vc
