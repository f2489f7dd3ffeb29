// Writing an export's data: the state-frame header, tagged properties and the
// binary form of values.

#include "engine/core/class.h"
#include "engine/core/frame.h"
#include "engine/core/package_writer.h"
#include "engine/core/property.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>

namespace vc {

namespace {

constexpr uint32_t kUnsavedFlags = PropertyFlags::Transient | PropertyFlags::NotSaved;
constexpr uint8_t kBoolTag = 3;
constexpr uint8_t kStructTag = 10;
constexpr uint8_t kArrayIndexFlag = 0x80;

// The tag type a property is stored with; 0 for types that are never stored as tags.
uint8_t tagTypeOf(PropertyType type) {
    switch (type) {
    case PropertyType::ByteProperty:
        return 1;
    case PropertyType::IntProperty:
        return 2;
    case PropertyType::BoolProperty:
        return kBoolTag;
    case PropertyType::FloatProperty:
        return 4;
    case PropertyType::ObjectProperty:
    case PropertyType::ClassProperty:
        return 5;
    case PropertyType::NameProperty:
        return 6;
    case PropertyType::StrProperty:
    case PropertyType::StringProperty:
        return 13;
    case PropertyType::StructProperty:
        return kStructTag;
    default:
        return 0;
    }
}

uint8_t sizeCode(size_t size) {
    switch (size) {
    case 1:
        return 0;
    case 2:
        return 1;
    case 4:
        return 2;
    case 12:
        return 3;
    case 16:
        return 4;
    default:
        return size < 0x100 ? 5 : size < 0x10000 ? 6 : 7;
    }
}

void writeArrayIndex(Writer& out, uint32_t index) {
    if (index < 0x80) {
        out.writeU8(uint8_t(index));
    } else if (index <= 0x3FFF) {
        out.writeU8(uint8_t((index >> 8) | 0x80));
        out.writeU8(uint8_t(index & 0xFF));
    } else {
        out.writeU8(uint8_t((index >> 24) | 0xC0));
        out.writeU8(uint8_t((index >> 16) & 0xFF));
        out.writeU8(uint8_t((index >> 8) & 0xFF));
        out.writeU8(uint8_t(index & 0xFF));
    }
}

template <typename T> T load(const uint8_t* value) {
    T result;
    std::memcpy(&result, value, sizeof result);
    return result;
}

// Bytes from the start of a code string to a position inside it; -1 when the
// position is missing or lies outside.
int32_t codeOffset(const UStruct* node, const uint8_t* code) {
    if (!node || !code) return -1;
    // Compared as addresses: the position may point into another buffer.
    auto position = reinterpret_cast<uintptr_t>(code);
    auto begin = reinterpret_cast<uintptr_t>(node->script.data());
    if (position < begin || position - begin >= node->script.size()) return -1;
    size_t offset = position - begin;
    return offset <= size_t(INT32_MAX) ? int32_t(offset) : -1;
}

} // namespace

void PackageWriter::writeStateFrameHeader(Writer& out, UObject& object, uint32_t& flags) {
    const StateFrame* frame = object.stateFrameData.get();
    if (!frame || (!frame->state && !frame->node)) return;
    flags |= StateFrameFlag;

    int32_t node = objectIndex(frame->node);
    out.writeCompactIndex(node);
    // Without a state the class stands in; readers take a class as no state.
    out.writeCompactIndex(
        objectIndex(frame->state ? static_cast<UObject*>(frame->state) : object.objectClass));

    const UClass* cls = object.objectClass;
    uint64_t classProbes = cls ? cls->probeMask : 0;
    uint64_t base = frame->state ? (classProbes | frame->state->probeMask) & frame->state->ignoreMask
                                 : classProbes & (cls ? cls->ignoreMask : 0);
    out.writeU64(base & ~frame->probeDisableMask);
    out.writeI32(frame->latentAction);
    if (node != 0) out.writeCompactIndex(codeOffset(frame->node, frame->code));
}

const std::vector<PackageWriter::TaggedProperty>& PackageWriter::taggedProperties(const UStruct* layout) {
    auto [it, added] = taggedCache_.try_emplace(layout);
    if (!added) return it->second;
    std::unordered_set<Name> seen;
    for (const UProperty* property : layout->allProperties()) {
        // Of two same-named properties only the more derived one (listed
        // first) is stored, since a reader matches a tag by name to that one.
        if (!seen.insert(property->name).second) continue;
        if (property->propertyFlags & kUnsavedFlags) continue;
        if (uint8_t type = tagTypeOf(property->propertyType)) it->second.push_back({property, type});
    }
    return it->second;
}

const PackageWriter::StructMembers& PackageWriter::binaryMembers(const UStruct* layout) {
    auto [it, added] = memberCache_.try_emplace(layout);
    StructMembers& entry = it->second;
    // A struct reached again while its own members are examined (a broken,
    // self-containing layout) finds the entry still unstorable.
    if (!added) return entry;
    bool storable = true;
    for (const UProperty* property : layout->allProperties()) {
        if (property->propertyFlags & kUnsavedFlags) continue;
        entry.members.push_back(property);
        switch (property->propertyType) {
        case PropertyType::ByteProperty:
        case PropertyType::IntProperty:
        case PropertyType::BoolProperty:
        case PropertyType::FloatProperty:
        case PropertyType::ObjectProperty:
        case PropertyType::ClassProperty:
        case PropertyType::NameProperty:
        case PropertyType::StrProperty:
        case PropertyType::StringProperty:
            break;
        case PropertyType::StructProperty:
            storable = storable && property->structType && binaryMembers(property->structType).storable;
            break;
        default:
            storable = false;
            break;
        }
    }
    entry.storable = storable;
    return entry;
}

bool PackageWriter::equalsEmptyValue(const UProperty& property, const uint8_t* value) {
    size_t size = size_t(property.elementSize());
    emptyValue_.resize(std::max<size_t>(1, (size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)));
    void* empty = emptyValue_.data();
    property.initializeValue(empty);
    bool same = property.identical(value, empty);
    property.destroyValue(empty);
    return same;
}

void PackageWriter::writeTaggedProperties(Writer& out, const UStruct* layout, const uint8_t* values,
                                          const uint8_t* defaults, size_t defaultsSize) {
    if (layout && values) {
        for (const TaggedProperty& tagged : taggedProperties(layout)) {
            const UProperty& property = *tagged.property;
            uint64_t step = uint64_t(property.elementSize());
            // Bool array elements 1 and up cannot be written as tags: a bool
            // tag holds its value in the bit that would announce an array index.
            int32_t count = tagged.tagType == kBoolTag ? std::min(property.arrayDim, 1) : property.arrayDim;
            for (int32_t k = 0; k < count; ++k) {
                uint64_t offset = uint64_t(property.offset) + uint64_t(k) * step;
                const uint8_t* value = values + offset;
                bool unchanged = defaults && offset + step <= defaultsSize
                                     ? property.identical(value, defaults + offset)
                                     : equalsEmptyValue(property, value);
                if (unchanged) continue;

                if (tagged.tagType == kBoolTag) {
                    writeName(out, property.name);
                    out.writeU8(load<uint32_t>(value) != 0 ? 0x83 : 0x03);
                    continue;
                }
                // The value goes first into its own buffer, so the tag can
                // carry its exact size.
                scratch_.clear();
                if (!writePropertyValue(scratch_, &property, value)) continue;
                size_t size = scratch_.size();
                uint8_t code = sizeCode(size);
                writeName(out, property.name);
                out.writeU8(uint8_t(tagged.tagType | code << 4 | (k != 0 ? kArrayIndexFlag : 0)));
                if (tagged.tagType == kStructTag) writeName(out, property.structType->name);
                if (code == 5) out.writeU8(uint8_t(size));
                if (code == 6) out.writeU16(uint16_t(size));
                if (code == 7) out.writeU32(uint32_t(size));
                if (k != 0) writeArrayIndex(out, uint32_t(k));
                out.writeBytes(scratch_.bytes().data(), size);
            }
        }
    }
    writeName(out, Name());
}

bool PackageWriter::writePropertyValue(Writer& out, const UProperty* property, const uint8_t* value) {
    if (!property || !value) return false;
    switch (property->propertyType) {
    case PropertyType::ByteProperty:
        out.writeU8(*value);
        return true;
    case PropertyType::IntProperty:
        out.writeI32(load<int32_t>(value));
        return true;
    case PropertyType::BoolProperty:
        out.writeU8(load<uint32_t>(value) != 0 ? 1 : 0);
        return true;
    case PropertyType::FloatProperty:
        out.writeFloat(load<float>(value));
        return true;
    case PropertyType::ObjectProperty:
    case PropertyType::ClassProperty:
        writeObjectRef(out, load<UObject*>(value));
        return true;
    case PropertyType::NameProperty:
        writeName(out, Name::fromIndex(load<uint32_t>(value)));
        return true;
    case PropertyType::StrProperty:
    case PropertyType::StringProperty:
        out.writeString(*reinterpret_cast<const std::string*>(value));
        return true;
    case PropertyType::StructProperty: {
        if (!property->structType) return false;
        // Checked before anything is written, so a struct that cannot be
        // stored registers no names or imports.
        const StructMembers& layout = binaryMembers(property->structType);
        if (!layout.storable) return false;
        for (const UProperty* member : layout.members) {
            int64_t step = member->elementSize();
            for (int32_t i = 0; i < member->arrayDim; ++i)
                writePropertyValue(out, member, value + member->offset + i * step);
        }
        return true;
    }
    default:
        return false;
    }
}

} // namespace vc
