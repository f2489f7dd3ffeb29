#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace vc {

// The file a saved package is written into. The package writer uses a plain
// file; tests put one in its place that fails where they want it to.
class PackageOutput {
public:
    virtual ~PackageOutput() = default;
    // Creates the file or truncates an existing one; false when it cannot.
    virtual bool open(const std::filesystem::path& path) = 0;
    // Appends the bytes; false when not all of them were written.
    virtual bool write(const uint8_t* data, size_t size) = 0;
    // Flushes and closes the file; false when buffered data could not be
    // stored. The file is closed either way.
    virtual bool close() = 0;
};

// A plain file on disk.
std::unique_ptr<PackageOutput> makeFileOutput();

} // namespace vc
