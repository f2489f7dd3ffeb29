#include "engine/core/file_replace.h"

#include "engine/core/file_sync.h"
#include "engine/core/package_output.h"

#include <memory>
#include <system_error>

namespace vc {
namespace {

std::filesystem::path temporaryOf(const std::filesystem::path& path) {
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    return temporary;
}

void removeTemporaries(std::span<const FileBytes> files, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        std::error_code ignored;
        std::filesystem::remove(temporaryOf(files[i].path), ignored);
    }
}

} // namespace

bool replaceFileBytes(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    const FileBytes file{path, bytes};
    return replaceFilesBytes({&file, 1});
}

bool replaceFilesBytes(std::span<const FileBytes> files) {
    for (size_t i = 0; i < files.size(); ++i) {
        std::unique_ptr<PackageOutput> output = makeFileOutput();
        // A name taken by a folder or a read-only place fails here, before anything is touched.
        if (!output->open(temporaryOf(files[i].path))) {
            removeTemporaries(files, 0, i);
            return false;
        }
        bool written = output->write(files[i].bytes.data(), files[i].bytes.size());
        // Closing reports what the write could not (a full disk, a delayed error)
        // and syncs the data; a cut file must never replace the old one.
        bool closed = output->close();
        if (!written || !closed) {
            removeTemporaries(files, 0, i + 1);
            return false;
        }
    }
    for (size_t i = 0; i < files.size(); ++i) {
        std::error_code error;
        std::filesystem::rename(temporaryOf(files[i].path), files[i].path, error);
        if (error) {
            removeTemporaries(files, i, files.size());
            return false;
        }
    }
    for (const FileBytes& file : files)
        syncParentDirectory(file.path);
    return true;
}

} // namespace vc
