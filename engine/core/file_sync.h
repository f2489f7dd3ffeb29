#pragma once

#include <filesystem>

namespace vc {

// Saves replace a file by writing a temporary one and renaming it over the
// target. Without these two steps a power loss right after the rename can
// leave an empty or missing file where the old one was.

// Forces an open file's data to the disk; false when the disk reports an error.
bool syncFileData(int fd);
// Asks the kernel to start writing the file's data now, without waiting.
// Calling it on each of many files before syncing them lets the disk take
// their data together, so each sync waits less. Only a hint: errors show in
// the sync.
void startFileWriteback(int fd);
// Forces the directory holding `file` to the disk, so that a rename into it
// lasts. A file system that cannot sync directories is no error: the rename
// itself already happened, so nothing is reported.
void syncParentDirectory(const std::filesystem::path& file);

} // namespace vc
