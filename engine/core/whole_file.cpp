/*
 * Loads a regular file into memory with POSIX calls; the size that fstat reports for the open
 * descriptor is checked against the limit, sizes the buffer and bounds the read loop.
 */
#include "engine/core/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vc {

bool readWholeFile(const std::filesystem::path& path, std::vector<uint8_t>& bytes, uint64_t maxBytes) {
    // Non-blocking, so that opening a pipe without a writer returns at once.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info {};
    const bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && uint64_t(info.st_size) < maxBytes;
    if (ok) {
        bytes.resize(size_t(info.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += size_t(got);
        }
        // Drops the zero-filled tail when reading stopped before the size fstat gave.
        bytes.resize(done);
    }
    ::close(fd);
    return ok;
}

} // namespace vc
