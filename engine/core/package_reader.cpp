/*
 * Decodes the two variable-length forms of package data, compact integers and length-prefixed
 * strings, on top of the fixed-size reads in the header. All of them move one shared position.
 * readString takes its length from readCompactIndex, has require check the whole text and moves
 * past it before decoding. A throw partway leaves the position after the last successful read.
 */
#include "engine/core/package_reader.h"

#include <stdexcept>

namespace vc {

void PackageReader::throwReadPastEnd() {
    throw std::runtime_error("read past end of package data");
}

void PackageReader::seek(size_t offset) {
    if (offset > size_) throw std::runtime_error("seek past end of package data");
    position_ = offset;
}

int32_t PackageReader::readCompactIndex() {
    uint8_t first = readU8();
    // The first byte holds the sign (0x80), a continuation bit (0x40) and six value bits; later
    // bytes add seven each. Bytes 64 01 give 0x24 | 1 << 6 = 100, and E4 01 gives -100.
    uint32_t magnitude = first & 0x3Fu;
    if (first & 0x40) {
        uint8_t b = readU8();
        magnitude |= uint32_t(b & 0x7F) << 6;
        if (b & 0x80) {
            b = readU8();
            magnitude |= uint32_t(b & 0x7F) << 13;
            if (b & 0x80) {
                b = readU8();
                magnitude |= uint32_t(b & 0x7F) << 20;
                // The fifth byte is taken whole; only its low five bits fit.
                if (b & 0x80) magnitude += uint32_t(readU8()) << 27;
            }
        }
    }
    // Negated as unsigned, since a magnitude of 0x80000000 would overflow a signed negation.
    if (first & 0x80) magnitude = 0u - magnitude;
    return int32_t(magnitude);
}

namespace {

void appendUtf8(std::string& out, uint16_t unit) {
    if (unit < 0x80) {
        out += char(unit);
    } else if (unit < 0x800) {
        out += char(0xC0 | (unit >> 6));
        out += char(0x80 | (unit & 0x3F));
    } else {
        out += char(0xE0 | (unit >> 12));
        out += char(0x80 | ((unit >> 6) & 0x3F));
        out += char(0x80 | (unit & 0x3F));
    }
}

} // namespace

std::string PackageReader::readString() {
    int32_t length = readCompactIndex();
    if (length == 0) return {};
    if (length > 0) {
        size_t count = size_t(length);
        require(count);
        const char* text = reinterpret_cast<const char*>(data_ + position_);
        position_ += count;
        // The stored length counts a terminator; one zero at most is dropped here, while the
        // UTF-16 branch drops all trailing zeros.
        if (text[count - 1] == '\0') --count;
        return std::string(text, count);
    }
    // 64-bit so that the most negative length does not overflow.
    size_t units = size_t(-int64_t(length));
    require(units * 2);
    const uint8_t* p = data_ + position_;
    position_ += units * 2;
    auto unitAt = [p](size_t i) { return uint16_t(p[2 * i] | (p[2 * i + 1] << 8)); };
    while (units > 0 && unitAt(units - 1) == 0)
        --units;
    bool narrow = true;
    for (size_t i = 0; i < units && narrow; ++i)
        narrow = unitAt(i) <= 0xFF;
    std::string out;
    if (narrow) {
        out.resize(units);
        for (size_t i = 0; i < units; ++i)
            out[i] = char(unitAt(i));
    } else {
        out.reserve(units * 3);
        for (size_t i = 0; i < units; ++i)
            appendUtf8(out, unitAt(i));
    }
    return out;
}

} // namespace vc
