#pragma once

// The primitive encodings of network messages: writers that append to a byte
// vector and a reader that walks one message without ever leaving it. Every
// value is little-endian and unaligned. Kept inline: the driver's encoders and
// decoders call these once per field.

#include "engine/core/math_types.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vc::net {

static_assert(std::endian::native == std::endian::little);

using Bytes = std::vector<uint8_t>;

// The first byte of every message.
enum class MessageKind : uint8_t {
    Hello = 1,
    MapURL = 2,
    Login = 3,
    Failure = 4,
    ObjectName = 5,
    Actor = 6,
    ActorClose = 7,
    RemoteCall = 8,
};

namespace detail {
template <typename T> inline void appendRaw(Bytes& out, T value) {
    const size_t at = out.size();
    out.resize(at + sizeof value);
    std::memcpy(out.data() + at, &value, sizeof value);
}
} // namespace detail

// 7-bit groups, lowest first; the high bit says another byte follows.
inline void writePacked(Bytes& out, uint32_t value) {
    while (value > 127) {
        out.push_back(uint8_t((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(uint8_t(value));
}

// Zig-zag, so small negative values stay short.
inline void writePackedInt(Bytes& out, int32_t value) {
    writePacked(out, (uint32_t(value) << 1) ^ uint32_t(value >> 31));
}

// The number of bytes writePacked appends for a value.
inline size_t packedSize(uint32_t value) {
    size_t n = 1;
    while (value > 127) {
        value >>= 7;
        ++n;
    }
    return n;
}

inline void writeString(Bytes& out, std::string_view text) {
    writePacked(out, uint32_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

inline void writeUInt16(Bytes& out, uint16_t value) {
    detail::appendRaw(out, value);
}
inline void writeInt32(Bytes& out, int32_t value) {
    detail::appendRaw(out, value);
}
inline void writeFloat(Bytes& out, float value) {
    detail::appendRaw(out, value);
}

inline void writeVector(Bytes& out, const Vector& value) {
    writeFloat(out, value.X);
    writeFloat(out, value.Y);
    writeFloat(out, value.Z);
}

inline void writeRotator(Bytes& out, const Rotator& value) {
    writeInt32(out, value.Pitch);
    writeInt32(out, value.Yaw);
    writeInt32(out, value.Roll);
}

// The failure message a server queues before it lets a client go: the kind
// byte, then the text.
inline Bytes failureMessage(std::string_view text) {
    Bytes out;
    out.reserve(1 + packedSize(uint32_t(text.size())) + text.size());
    out.push_back(uint8_t(MessageKind::Failure));
    writeString(out, text);
    return out;
}

// A view over one message. Any read that runs past the end or meets a
// malformed packed integer sets `failed`, which stays set; reads then give 0,
// 0.0 or empty text, so a caller may read a whole record and test once.
class MessageReader {
public:
    MessageReader(const uint8_t* data, size_t size) : cursor_(data), end_(data + size) {}
    explicit MessageReader(const Bytes& bytes) : MessageReader(bytes.data(), bytes.size()) {}

    bool failed = false;

    bool atEnd() const { return cursor_ == end_; }
    size_t remaining() const { return size_t(end_ - cursor_); }

    uint8_t readByte() {
        if (failed) return 0;
        if (cursor_ == end_) {
            failed = true;
            return 0;
        }
        return *cursor_++;
    }

    uint32_t readPacked() {
        if (failed) return 0;
        if (cursor_ == end_) {
            failed = true;
            return 0;
        }
        uint32_t value = 0;
        for (int i = 0; i < 5; ++i) {
            if (cursor_ == end_) {
                // The last byte asked for more than the message holds.
                failed = true;
                return value;
            }
            const uint8_t byte = *cursor_++;
            if (i == 4) {
                if (byte & 0x80) {
                    failed = true;
                    return 0;
                }
                return value | (uint32_t(byte) << 28);
            }
            value |= uint32_t(byte & 0x7F) << (7 * i);
            if (!(byte & 0x80)) return value;
        }
        return value; // not reached: the fifth byte always returns
    }

    int32_t readPackedInt() {
        const uint32_t u = readPacked();
        return int32_t((u >> 1) ^ (0u - (u & 1)));
    }

    uint16_t readUInt16() { return readRaw<uint16_t>(); }
    uint32_t readUInt32() { return readRaw<uint32_t>(); }
    int32_t readInt32() { return readRaw<int32_t>(); }
    float readFloat() { return readRaw<float>(); }

    Vector readVector() {
        Vector v;
        v.X = readFloat();
        v.Y = readFloat();
        v.Z = readFloat();
        return v;
    }

    Rotator readRotator() {
        Rotator r;
        r.Pitch = readInt32();
        r.Yaw = readInt32();
        r.Roll = readInt32();
        return r;
    }

    std::string readString() {
        const uint8_t* bytes = readCounted();
        if (!bytes) return {};
        return std::string(reinterpret_cast<const char*>(bytes), size_t(cursor_ - bytes));
    }

    // A packed length and that many bytes, read without a copy: the start of
    // the bytes (the cursor then stands after them), or null on failure with
    // the cursor where readString leaves it. lengthOut gets the length.
    const uint8_t* readCounted(uint32_t* lengthOut = nullptr) {
        if (failed) return nullptr;
        const uint32_t length = readPacked();
        if (failed) {
            // A truncated length leaves the cursor at the end already; a
            // malformed fifth byte leaves it after the five bytes.
            return nullptr;
        }
        if (length > remaining()) {
            failed = true;
            cursor_ = end_;
            return nullptr;
        }
        const uint8_t* start = cursor_;
        cursor_ += length;
        if (lengthOut) *lengthOut = length;
        return start;
    }

private:
    template <typename T> T readRaw() {
        if (failed) return T{};
        if (remaining() < sizeof(T)) {
            failed = true;
            cursor_ = end_;
            return T{};
        }
        T value;
        std::memcpy(&value, cursor_, sizeof value);
        cursor_ += sizeof value;
        return value;
    }

    const uint8_t* cursor_;
    const uint8_t* end_;
};

} // namespace vc::net
