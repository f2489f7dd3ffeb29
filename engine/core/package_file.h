#pragma once

#include "engine/core/package_reader.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vc {

class PackageFile;

// A place in a package's data from which a reader can be made.
struct PackagePosition {
    const PackageFile* file = nullptr;
    size_t offset = 0;

    // A reader over the whole file's bytes, positioned at offset.
    PackageReader reader() const;
};

// One package file read whole into memory, with its header fields and its
// name, import and export tables. Table entries keep the raw indices as read;
// the accessors check them. Immutable once read.
class PackageFile {
public:
    static constexpr uint32_t Tag = 0x9E2A83C1;

    struct NameEntry {
        std::string text;
        uint32_t flags = 0;
    };
    struct ImportEntry {
        int32_t classPackage = 0;
        int32_t className = 0;
        int32_t packageIndex = 0;
        int32_t objectName = 0;
    };
    struct ExportEntry {
        int32_t classIndex = 0;
        int32_t superIndex = 0;
        int32_t packageIndex = 0;
        int32_t objectName = 0;
        uint32_t objectFlags = 0;
        int32_t serialSize = 0;
        int32_t serialOffset = 0;
    };

    // Reads the file whole and parses it; throws std::runtime_error on failure.
    static std::unique_ptr<PackageFile> open(const std::filesystem::path& path);
    // Parses bytes already in memory. The path names the package and appears
    // in error texts exactly as it would for open().
    static std::unique_ptr<PackageFile> fromBytes(std::vector<uint8_t> bytes,
                                                  const std::filesystem::path& path);

    PackageFile(const PackageFile&) = delete;
    PackageFile& operator=(const PackageFile&) = delete;

    const std::string& name() const { return name_; }
    uint16_t fileVersion() const { return fileVersion_; }
    uint16_t licenseeVersion() const { return licenseeVersion_; }
    const std::vector<NameEntry>& names() const { return names_; }
    const std::vector<ImportEntry>& imports() const { return imports_; }
    const std::vector<ExportEntry>& exports() const { return exports_; }
    std::span<const uint8_t> bytes() const { return bytes_; }

    const NameEntry& nameAt(int32_t index) const;
    // Import entry -index-1 of a negative package index.
    const ImportEntry& importAt(int32_t packageIndex) const;
    // Export entry index-1 of a positive package index.
    const ExportEntry& exportAt(int32_t packageIndex) const;

    // Text of the entry's object name; "None" for 0.
    const std::string& objectName(int32_t packageIndex) const;
    // Dotted names of the outers, outermost first; an import leaves out its package.
    std::string objectPath(int32_t packageIndex) const;
    const std::string& className(int32_t packageIndex) const;
    // 1-based index of the first export with these class and object names
    // (compared ignoring case), 0 when there is none.
    int32_t findExport(std::string_view className, std::string_view objectName) const;
    // Where an export's own data starts: after its state-frame header and,
    // unless it is a class, its tagged properties.
    PackagePosition skipTaggedProperties(int32_t exportIndex) const;

private:
    PackageFile() = default;
    void parse(const std::string& path);
    [[noreturn]] void fail(const char* text) const;

    std::string name_;
    std::vector<uint8_t> bytes_;
    uint16_t fileVersion_ = 0;
    uint16_t licenseeVersion_ = 0;
    std::vector<NameEntry> names_;
    std::vector<ImportEntry> imports_;
    std::vector<ExportEntry> exports_;
};

} // namespace vc
