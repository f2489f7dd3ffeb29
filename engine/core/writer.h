#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vc {

// A growable little-endian byte buffer that package data is written into.
// Everything is appended at the end; patchI32 is the only overwrite.
class Writer {
public:
    void writeU8(uint8_t value) { bytes_.push_back(value); }
    void writeU16(uint16_t value) { append(value); }
    void writeU32(uint32_t value) { append(value); }
    void writeI32(int32_t value) { append(value); }
    void writeU64(uint64_t value) { append(value); }
    void writeFloat(float value) { append(value); }
    void writeBytes(const void* data, size_t count);
    // A signed value in 1 to 5 bytes, the form PackageReader::readCompactIndex reads.
    void writeCompactIndex(int32_t value);
    // A package string: UTF-16 when the text is valid UTF-8 with a character
    // above 0xFF, otherwise the bytes before the first NUL in the 8-bit form.
    void writeString(std::string_view text);
    // Overwrites four bytes already written.
    void patchI32(size_t offset, int32_t value);

    // Empties the buffer but keeps its storage, so a scratch writer can be reused.
    void clear() { bytes_.clear(); }

    size_t size() const { return bytes_.size(); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    template <typename T> void append(T value) {
        static_assert(std::endian::native == std::endian::little);
        writeBytes(&value, sizeof value);
    }

    std::vector<uint8_t> bytes_;
};

} // namespace vc
