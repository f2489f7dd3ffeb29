#include "engine/core/file_replace.h"

#include "engine/core/file_sync.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <map>
#include <set>
#include <system_error>
#include <unistd.h>

namespace vc {
namespace {

// Files whose .tmp is open at once: enough for the disk to take their data
// together, far below any descriptor limit.
constexpr size_t kOpenAtOnce = 64;

std::filesystem::path temporaryOf(const std::filesystem::path& path) {
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    return temporary;
}

void removeTemporary(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(temporaryOf(path), ignored);
}

bool writeAll(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// Writes the .tmp of every file and forces the data to the disk, a bounded
// number of files at a time: each group is written and its writeback
// started, then synced. Entry i tells whether file i's .tmp is whole on the
// disk; a failed .tmp is removed (a name taken by a folder is left alone,
// as its open fails before anything is made).
std::vector<bool> writeTemporaries(std::span<const FileBytes> files) {
    std::vector<bool> written(files.size(), false);
    std::vector<std::pair<size_t, int>> open;
    for (size_t first = 0; first < files.size(); first += kOpenAtOnce) {
        const size_t end = std::min(files.size(), first + kOpenAtOnce);
        open.clear();
        for (size_t i = first; i < end; ++i) {
            const int fd = ::open(temporaryOf(files[i].path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd < 0) continue;
            if (!writeAll(fd, files[i].bytes)) {
                ::close(fd);
                removeTemporary(files[i].path);
                continue;
            }
            startFileWriteback(fd);
            open.emplace_back(i, fd);
        }
        // A full disk or a delayed write error shows only here; a cut file
        // must never replace the old one.
        for (const auto& [i, fd] : open) {
            const bool synced = syncFileData(fd);
            if (::close(fd) == 0 && synced)
                written[i] = true;
            else
                removeTemporary(files[i].path);
        }
    }
    return written;
}

bool renameTemporary(const FileBytes& file) {
    std::error_code error;
    std::filesystem::rename(temporaryOf(file.path), file.path, error);
    return !error;
}

// Each folder a file was renamed into is synced once, so the renames last.
void syncFolders(std::span<const FileBytes> files, const std::vector<bool>& renamed) {
    std::set<std::filesystem::path> synced;
    for (size_t i = 0; i < files.size(); ++i)
        if (renamed[i] && synced.insert(files[i].path.parent_path()).second) syncParentDirectory(files[i].path);
}

bool replaceUniqueFilesBytes(std::span<const FileBytes> files, size_t* failed);

// A name given twice is written once, with its last bytes, as writing the
// files one after another would leave it: two writers of one .tmp would
// spoil each other's rename. Entry i of the result is the index in `unique`
// that file i's name ends up as.
std::vector<size_t> lastOfEachName(std::span<const FileBytes> files, std::vector<FileBytes>& unique) {
    std::vector<size_t> slot(files.size());
    std::map<std::filesystem::path, size_t> last;
    for (size_t i = 0; i < files.size(); ++i)
        last[files[i].path.lexically_normal()] = i;
    std::vector<size_t> uniqueOf(files.size(), SIZE_MAX);
    for (size_t i = 0; i < files.size(); ++i)
        if (last[files[i].path.lexically_normal()] == i) {
            uniqueOf[i] = unique.size();
            unique.push_back(files[i]);
        }
    for (size_t i = 0; i < files.size(); ++i)
        slot[i] = uniqueOf[last[files[i].path.lexically_normal()]];
    return slot;
}

} // namespace

bool replaceFileBytes(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    const FileBytes file{path, bytes};
    return replaceFilesBytes({&file, 1});
}

bool replaceFilesBytes(std::span<const FileBytes> given, size_t* failed) {
    std::vector<FileBytes> files;
    const std::vector<size_t> slot = lastOfEachName(given, files);
    size_t failedSlot = 0;
    if (replaceUniqueFilesBytes(files, &failedSlot)) return true;
    if (failed) *failed = size_t(std::find(slot.begin(), slot.end(), failedSlot) - slot.begin());
    return false;
}

namespace {

bool replaceUniqueFilesBytes(std::span<const FileBytes> files, size_t* failed) {
    // A folder at a target's name would stop the renames half-way, with some
    // files already replaced: refuse before anything is written.
    std::vector<bool> existed(files.size(), false);
    for (size_t i = 0; i < files.size(); ++i) {
        std::error_code ignored;
        const std::filesystem::file_status status = std::filesystem::symlink_status(files[i].path, ignored);
        if (std::filesystem::is_directory(status)) {
            if (failed) *failed = i;
            return false;
        }
        existed[i] = std::filesystem::exists(status);
    }
    const std::vector<bool> written = writeTemporaries(files);
    if (auto unwritten = std::find(written.begin(), written.end(), false); unwritten != written.end()) {
        for (size_t i = 0; i < files.size(); ++i)
            if (written[i]) removeTemporary(files[i].path);
        if (failed) *failed = size_t(unwritten - written.begin());
        return false;
    }
    std::vector<bool> renamed(files.size(), false);
    for (size_t i = 0; i < files.size(); ++i) {
        if (!renameTemporary(files[i])) {
            for (size_t j = i; j < files.size(); ++j)
                removeTemporary(files[j].path);
            // What was replaced stays replaced; what is new goes again.
            for (size_t j = 0; j < i; ++j) {
                std::error_code ignored;
                if (!existed[j]) std::filesystem::remove(files[j].path, ignored);
            }
            syncFolders(files, renamed);
            if (failed) *failed = i;
            return false;
        }
        renamed[i] = true;
    }
    syncFolders(files, renamed);
    return true;
}

} // namespace

std::vector<bool> replaceEachFileBytes(std::span<const FileBytes> given) {
    std::vector<FileBytes> files;
    const std::vector<size_t> slot = lastOfEachName(given, files);
    std::vector<bool> replaced = writeTemporaries(files);
    for (size_t i = 0; i < files.size(); ++i) {
        if (!replaced[i]) continue;
        replaced[i] = renameTemporary(files[i]);
        if (!replaced[i]) removeTemporary(files[i].path);
    }
    syncFolders(files, replaced);
    std::vector<bool> result(given.size());
    for (size_t i = 0; i < given.size(); ++i)
        result[i] = replaced[slot[i]];
    return result;
}

} // namespace vc
