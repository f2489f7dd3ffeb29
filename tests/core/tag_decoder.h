#pragma once

#include "engine/core/package_reader.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vc::test {

// One tag as stored, decoded by hand from its bytes.
struct DecodedTag {
    std::string name;
    uint8_t type = 0;
    uint8_t sizeCode = 0;
    // Bit 7 of Info: the array-index flag, or the value of a bool tag.
    bool highBit = false;
    std::string structName;
    uint32_t size = 0;
    uint32_t arrayIndex = 0;
    std::vector<uint8_t> value;
};

// Decodes the tags from `position` up to and including the None tag; `nameOf`
// gives the text of a name-table index. `position` ends right after None.
inline std::vector<DecodedTag> decodeTags(PackageReader& in,
                                          const std::function<std::string(int32_t)>& nameOf) {
    std::vector<DecodedTag> tags;
    for (;;) {
        DecodedTag tag;
        tag.name = nameOf(in.readCompactIndex());
        if (tag.name == "None") return tags;
        uint8_t info = in.readU8();
        tag.type = info & 0x0F;
        tag.sizeCode = (info >> 4) & 7;
        tag.highBit = (info & 0x80) != 0;
        if (tag.type == 10) tag.structName = nameOf(in.readCompactIndex());
        static const uint32_t fixedSizes[] = {1, 2, 4, 12, 16};
        if (tag.sizeCode < 5)
            tag.size = fixedSizes[tag.sizeCode];
        else if (tag.sizeCode == 5)
            tag.size = in.readU8();
        else if (tag.sizeCode == 6)
            tag.size = in.readU16();
        else
            tag.size = in.readU32();
        if (tag.type == 3) tag.size = 0;
        if (tag.type != 3 && tag.highBit) {
            uint8_t first = in.readU8();
            if ((first & 0xC0) == 0xC0) {
                tag.arrayIndex = uint32_t(first & 0x3F) << 24;
                tag.arrayIndex |= uint32_t(in.readU8()) << 16;
                tag.arrayIndex |= uint32_t(in.readU8()) << 8;
                tag.arrayIndex |= in.readU8();
            } else if (first & 0x80) {
                tag.arrayIndex = uint32_t(first & 0x7F) << 8 | in.readU8();
            } else {
                tag.arrayIndex = first;
            }
        }
        tag.value.resize(tag.size);
        in.readBytes(tag.value.data(), tag.size);
        tags.push_back(std::move(tag));
    }
}

} // namespace vc::test
