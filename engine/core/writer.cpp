/*
 * Encodes package values as bytes at the end of one growing buffer. Strings build on the compact
 * index: its sign tells the two text forms apart, negative for UTF-16 and positive for 8-bit. Text
 * is decoded first to choose the form, then written with its length ahead and a terminator behind.
 */
#include "engine/core/writer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace vc {

namespace {

// Decodes UTF-8 limited to one-, two- and three-byte sequences into UTF-16
// units; false when any byte does not fit that form.
bool decodeUtf8(std::string_view text, std::vector<uint16_t>& units) {
    auto continuation = [&](size_t i) { return i < text.size() && (uint8_t(text[i]) & 0xC0) == 0x80; };
    for (size_t i = 0; i < text.size();) {
        uint8_t lead = uint8_t(text[i]);
        if (lead < 0x80) {
            units.push_back(lead);
            i += 1;
        } else if ((lead & 0xE0) == 0xC0 && continuation(i + 1)) {
            units.push_back(uint16_t((lead & 0x1F) << 6 | (uint8_t(text[i + 1]) & 0x3F)));
            i += 2;
        } else if ((lead & 0xF0) == 0xE0 && continuation(i + 1) && continuation(i + 2)) {
            units.push_back(uint16_t((lead & 0x0F) << 12 | (uint8_t(text[i + 1]) & 0x3F) << 6 |
                                     (uint8_t(text[i + 2]) & 0x3F)));
            i += 3;
        } else {
            return false;
        }
    }
    return true;
}

int32_t stringLength(size_t count) {
    // The stored length includes the terminator and must fit a compact index.
    if (count >= size_t(std::numeric_limits<int32_t>::max()))
        throw std::runtime_error("text too long for package data");
    return int32_t(count + 1);
}

} // namespace

void Writer::writeBytes(const void* data, size_t count) {
    if (count == 0) return;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + count);
}

// The first byte holds the sign, a continuation bit and six bits of magnitude; later bytes hold
// seven bits each, lowest first. For -100 the low six bits are 0x24 and 1 remains, giving 0xE4
// 0x01.
void Writer::writeCompactIndex(int32_t value) {
    // Negated as unsigned, because negating INT32_MIN as a signed value would overflow.
    uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
    uint8_t first = uint8_t((value < 0 ? 0x80 : 0) | (magnitude & 0x3F));
    magnitude >>= 6;
    if (magnitude) first |= 0x40;
    writeU8(first);
    while (magnitude) {
        uint8_t next = uint8_t(magnitude & 0x7F);
        magnitude >>= 7;
        if (magnitude) next |= 0x80;
        writeU8(next);
    }
}

void Writer::writeString(std::string_view text) {
    std::vector<uint16_t> units;
    // When decoding fails, units may be partly filled; it is then ignored and the raw bytes are
    // written.
    if (decodeUtf8(text, units)) {
        bool wide = false;
        for (uint16_t unit : units)
            wide = wide || unit > 0xFF;
        if (wide) {
            writeCompactIndex(-stringLength(units.size()));
            for (uint16_t unit : units)
                writeU16(unit);
            writeU16(0);
            return;
        }
    }
    size_t count = std::min(text.size(), text.find('\0'));
    // Empty text is a lone zero length, with no terminator after it.
    if (count == 0) {
        writeCompactIndex(0);
        return;
    }
    writeCompactIndex(stringLength(count));
    writeBytes(text.data(), count);
    writeU8(0);
}

void Writer::patchI32(size_t offset, int32_t value) {
    // The offset is tested first so that the subtraction cannot wrap.
    if (offset > bytes_.size() || bytes_.size() - offset < sizeof value)
        throw std::out_of_range("patch beyond the written data");
    std::memcpy(bytes_.data() + offset, &value, sizeof value);
}

} // namespace vc
