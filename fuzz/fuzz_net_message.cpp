#include "engine/net/message.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

// The first bytes choose a sequence of reads, the rest is the message. The
// reader must stay inside the message, a failed reader must keep answering
// zero and empty text, and nothing it returns may be longer than what was left.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t opCount = std::min<size_t>(data[0] % 32, size - 1);
    const uint8_t* ops = data + 1;
    vc::net::MessageReader reader(ops + opCount, size - 1 - opCount);
    for (size_t i = 0; i < opCount; ++i) {
        const bool failedBefore = reader.failed;
        const size_t before = reader.remaining();
        bool zero = true;
        switch (ops[i] % 10) {
        case 0:
            zero = reader.readByte() == 0;
            break;
        case 1:
            zero = reader.readPacked() == 0;
            break;
        case 2:
            zero = reader.readPackedInt() == 0;
            break;
        case 3:
            zero = reader.readUInt16() == 0;
            break;
        case 4:
            zero = reader.readUInt32() == 0;
            break;
        case 5:
            zero = reader.readFloat() == 0.0f;
            break;
        case 6: {
            const vc::Vector v = reader.readVector();
            zero = v.X == 0.0f && v.Y == 0.0f && v.Z == 0.0f;
            break;
        }
        case 7: {
            const vc::Rotator r = reader.readRotator();
            zero = r.Pitch == 0 && r.Yaw == 0 && r.Roll == 0;
            break;
        }
        case 8: {
            const std::string text = reader.readString();
            if (text.size() > before) __builtin_trap();
            zero = text.empty();
            break;
        }
        default: {
            uint32_t length = 0;
            const uint8_t* bytes = reader.readCounted(&length);
            if (bytes && length > before) __builtin_trap();
            zero = bytes == nullptr;
            break;
        }
        }
        if (reader.remaining() > before) __builtin_trap();
        if (failedBefore && (!reader.failed || !zero)) __builtin_trap();
    }
    return 0;
}
