#pragma once

#include "engine/core/package_reader.h"

#include <cstddef>
#include <cstdint>

namespace vc {

class Linker;
class UStruct;

// Object flag: the export's data starts with a state-frame header.
inline constexpr uint32_t HasStateFrameFlag = 0x02000000;

// The state-frame header at the start of an export's data (package indices
// and the code offset as stored).
struct StateFrameHeader {
    int32_t node = 0;
    int32_t state = 0;
    // The probes enabled for the frame when it was saved.
    uint64_t probeMask = 0;
    int32_t latentAction = 0;
    // -1 when absent (no node).
    int32_t codeOffset = -1;
};

StateFrameHeader readStateFrameHeader(PackageReader& reader);

// One tag after its name: its type, the value's size and array index, and the
// struct name index of a type-10 tag.
struct TagHeader {
    uint8_t type = 0;
    // Bit 7 of the info byte: a bool tag's value.
    bool infoBit = false;
    size_t size = 0;
    int32_t arrayIndex = 0;
};

// Reads a tag header after its name up to the start of its value. The
// struct name of a type-10 tag is passed to checkStructName(index) as soon
// as it is read, so a bad index is reported before anything after it.
template <typename CheckName> TagHeader readTagHeader(PackageReader& reader, CheckName&& checkStructName) {
    TagHeader tag;
    uint8_t info = reader.readU8();
    tag.type = info & 0x0F;
    tag.infoBit = (info & 0x80) != 0;
    if (tag.type == 10) checkStructName(reader.readCompactIndex());
    static constexpr size_t FixedSizes[] = {1, 2, 4, 12, 16};
    switch (int sizeCode = (info >> 4) & 7) {
    case 5:
        tag.size = reader.readU8();
        break;
    case 6:
        tag.size = reader.readU16();
        break;
    case 7:
        tag.size = reader.readU32();
        break;
    default:
        tag.size = FixedSizes[sizeCode];
        break;
    }
    if (tag.type == 3) {
        tag.size = 0; // a bool's value is the info bit
    } else if (tag.infoBit) {
        uint8_t first = reader.readU8();
        if ((first & 0xC0) == 0xC0) {
            tag.arrayIndex = int32_t(first & 0x3F) << 24;
            tag.arrayIndex |= int32_t(reader.readU8()) << 16;
            tag.arrayIndex |= int32_t(reader.readU8()) << 8;
            tag.arrayIndex |= reader.readU8();
        } else if (first & 0x80) {
            tag.arrayIndex = int32_t(first & 0x7F) << 8 | reader.readU8();
        } else {
            tag.arrayIndex = first;
        }
    }
    return tag;
}

namespace objects {

// Reads tags up to and including the None tag into a value block laid out by
// `layout`, storing what matches a property of the layout by name, type and
// index and skipping the rest by size. With a null layout or block every tag
// is skipped. A damaged tag header or a size running past the data ends the
// read with an error; an error inside one value only skips that value.
void readTaggedProperties(UStruct* layout, uint8_t* values, PackageReader& reader, Linker& linker);
// Reads a struct value member by member in the untagged binary form.
void readStructBinary(UStruct* layout, uint8_t* value, PackageReader& reader, Linker& linker);

} // namespace objects
} // namespace vc
