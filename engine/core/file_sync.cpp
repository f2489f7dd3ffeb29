/*
 * Flushes files and their directories through Linux system calls; only the data flush reports
 * failure.
 */
#include "engine/core/file_sync.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace vc {

bool syncFileData(int fd) {
    int result;
    // A signal can interrupt fsync, which says nothing about the disk, so EINTR tries again.
    do
        result = ::fsync(fd);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

void startFileWriteback(int fd) {
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void syncParentDirectory(const std::filesystem::path& file) {
    std::filesystem::path directory = file.parent_path();
    // A bare file name has an empty parent, which open would reject.
    if (directory.empty()) directory = ".";
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    syncFileData(fd);
    ::close(fd);
}

} // namespace vc
