#include "engine/core/file_replace.h"

#include "engine/core/file_sync.h"
#include "engine/core/package_output.h"

#include <memory>
#include <system_error>

namespace vc {

bool replaceFileBytes(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    std::unique_ptr<PackageOutput> output = makeFileOutput();
    // A name taken by a folder or a read-only place fails here, before anything is touched.
    if (!output->open(temporary)) return false;
    bool written = output->write(bytes.data(), bytes.size());
    // Closing reports what the write could not (a full disk, a delayed error)
    // and syncs the data; a cut file must never replace the old one.
    bool closed = output->close();
    std::error_code error;
    if (written && closed) std::filesystem::rename(temporary, path, error);
    if (!written || !closed || error) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return false;
    }
    syncParentDirectory(path);
    return true;
}

} // namespace vc
