#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace vc {

static_assert(std::endian::native == std::endian::little,
              "package data is read by copying little-endian bytes");

// A bounds-checked little-endian reader over bytes it does not own. Every read
// checks the remaining length first and throws "read past end of package data",
// so no read ever leaves the span; after a throw only seek() is meaningful.
class PackageReader {
public:
    PackageReader(const uint8_t* data, size_t size, size_t position = 0)
        : data_(data), size_(size), position_(position) {}

    void readBytes(void* destination, size_t count) {
        require(count);
        if (count != 0) std::memcpy(destination, data_ + position_, count);
        position_ += count;
    }
    uint8_t readU8() { return readValue<uint8_t>(); }
    uint16_t readU16() { return readValue<uint16_t>(); }
    uint32_t readU32() { return readValue<uint32_t>(); }
    int32_t readI32() { return readValue<int32_t>(); }
    uint64_t readU64() { return readValue<uint64_t>(); }
    float readFloat() { return readValue<float>(); }

    // A signed value in 1 to 5 bytes; each byte is checked before it is read.
    int32_t readCompactIndex();
    // A package string: 8-bit text as stored, UTF-16 text as single bytes when
    // every unit is below 0x100, otherwise as UTF-8.
    std::string readString();

    void skip(size_t count) {
        require(count);
        position_ += count;
    }
    // Offsets up to and including the size are allowed; beyond it throws
    // "seek past end of package data".
    void seek(size_t offset);
    size_t tell() const { return position_; }
    // Throws unless count bytes remain; returns the number of bytes remaining.
    size_t require(size_t count) const {
        if (position_ > size_ || size_ - position_ < count) throwReadPastEnd();
        return size_ - position_;
    }

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    template <typename T> T readValue() {
        require(sizeof(T));
        T value;
        std::memcpy(&value, data_ + position_, sizeof(T));
        position_ += sizeof(T);
        return value;
    }
    [[noreturn]] static void throwReadPastEnd();

    const uint8_t* data_;
    size_t size_;
    size_t position_;
};

} // namespace vc
