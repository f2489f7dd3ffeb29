#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vc::test {

// Bytes from a hex text such as "C1 83 2A 9E"; blanks are ignored.
std::vector<uint8_t> hex(std::string_view text);

// Writes bytes to a file in the test's sandbox directory and returns its path.
std::filesystem::path writeSandboxFile(const std::string& fileName, const std::vector<uint8_t>& bytes);

// A raw package builder for tests: every header field, table entry and data
// blob is given explicitly, and any of them can be overridden, so malformed
// files are as easy to make as good ones. Layout: the 64-byte header, names,
// export data blobs, imports, exports (offsets and counts follow unless
// overridden).
struct PackageAssembler {
    struct Name {
        std::string text;
        uint32_t flags = 0x00070010;
        // Written verbatim in place of the encoded text (for example a
        // version-63 name without its NUL).
        std::optional<std::vector<uint8_t>> raw = {};
    };
    struct Import {
        int32_t classPackage = 0;
        int32_t className = 0;
        int32_t packageIndex = 0;
        int32_t objectName = 0;
    };
    struct Export {
        int32_t classIndex = 0;
        int32_t superIndex = 0;
        int32_t packageIndex = 0;
        int32_t objectName = 0;
        uint32_t objectFlags = 0;
        std::vector<uint8_t> data = {};
        // Default to the blob's length and position; SerialOffset is written
        // only when the written SerialSize is above 0.
        std::optional<int32_t> serialSize = {};
        std::optional<int32_t> serialOffset = {};
    };

    uint32_t tag = 0x9E2A83C1;
    uint16_t fileVersion = 69;
    uint16_t licenseeVersion = 0;
    uint32_t packageFlags = 1;
    std::optional<uint32_t> nameCount, nameOffset, exportCount, exportOffset, importCount, importOffset;

    std::vector<Name> names;
    std::vector<Import> imports;
    std::vector<Export> exports;

    // Appends a name and returns its index.
    int32_t addName(std::string text);
    // Appends an import and returns its package index (-position-1).
    int32_t addImport(const Import& entry);
    // Appends an export and returns its package index (position+1).
    int32_t addExport(Export entry);

    std::vector<uint8_t> build() const;
    // Builds and writes the package into the sandbox directory.
    std::filesystem::path writeFile(const std::string& fileName) const;
};

} // namespace vc::test
