#include "engine/core/tagged_properties.h"

#include "engine/core/function.h"
#include "engine/core/linker.h"
#include "engine/core/property.h"
#include "engine/core/state.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vc {

namespace {

// A struct may hold structs that hold structs; deeper than this the layout
// must refer to itself, which only damaged data does.
constexpr int MaxStructNesting = 64;

enum TagType : uint8_t {
    ByteTag = 1,
    IntTag = 2,
    BoolTag = 3,
    FloatTag = 4,
    ObjectTag = 5,
    NameTag = 6,
    FixedTextTag = 7,
    ObjectTag2 = 8,
    StructTag = 10,
    StringTag = 13,
};

bool isText(const UProperty& property) {
    return property.propertyType == PropertyType::StrProperty ||
           property.propertyType == PropertyType::StringProperty;
}

bool isReference(const UProperty& property) {
    return property.propertyType == PropertyType::ObjectProperty ||
           property.propertyType == PropertyType::ClassProperty;
}

std::string& textAt(uint8_t* value) {
    return *reinterpret_cast<std::string*>(value);
}

void writeU32(uint8_t* value, uint32_t v) {
    std::memcpy(value, &v, 4);
}

void readBinary(const UStruct& layout, uint8_t* value, PackageReader& reader, Linker& linker, int depth);

void readBinaryElement(const UProperty& property, uint8_t* element, PackageReader& reader, Linker& linker,
                       int depth) {
    switch (property.propertyType) {
    case PropertyType::ByteProperty:
        *element = reader.readU8();
        return;
    case PropertyType::IntProperty:
    case PropertyType::FloatProperty:
        reader.readBytes(element, 4);
        return;
    case PropertyType::BoolProperty:
        writeU32(element, reader.readU8() != 0 ? 1 : 0);
        return;
    case PropertyType::ObjectProperty:
    case PropertyType::ClassProperty: {
        UObject* object = linker.readObject(reader);
        std::memcpy(element, &object, sizeof object);
        return;
    }
    case PropertyType::NameProperty:
        writeU32(element, linker.readName(reader).index());
        return;
    case PropertyType::StrProperty:
    case PropertyType::StringProperty:
        textAt(element) = reader.readString();
        return;
    case PropertyType::StructProperty:
        if (!property.structType) break;
        readBinary(*property.structType, element, reader, linker, depth + 1);
        return;
    default:
        break;
    }
    throw std::runtime_error("unsupported binary property type");
}

void readBinary(const UStruct& layout, uint8_t* value, PackageReader& reader, Linker& linker, int depth) {
    if (depth > MaxStructNesting) throw std::runtime_error("struct nesting too deep");
    // Members are listed with those of the super structs, which only a plain
    // struct lays out in its own block (a function or state does not).
    if (dynamic_cast<const UState*>(&layout) || dynamic_cast<const UFunction*>(&layout))
        throw std::runtime_error("not a plain struct: " + layout.pathName());
    for (UProperty* property : layout.allProperties()) {
        if (property->propertyFlags & (PropertyFlags::Transient | PropertyFlags::NotSaved)) continue;
        int64_t elementSize = property->elementSize();
        // Elements of no size (empty structs) read nothing, or the first
        // fails: reading one stands for all, which a damaged count makes many.
        int32_t count = elementSize == 0 && property->propertyType == PropertyType::StructProperty
                            ? std::min(property->arrayDim, 1)
                            : property->arrayDim;
        for (int32_t i = 0; i < count; ++i) {
            int64_t at = property->offset + i * elementSize;
            // Damaged data can name a member the block was not laid out for.
            if (at < 0 || at + elementSize > layout.size)
                throw std::runtime_error("struct member outside its value in " + layout.pathName());
            readBinaryElement(*property, value + at, reader, linker, depth);
        }
    }
}

// The property a tag names: the last of that name in the layout, except that
// a struct tag takes the last struct property of that name.
UProperty* propertyForTag(UStruct& layout, Name name, uint8_t tagType) {
    UProperty* found = layout.findProperty(name);
    if (tagType != StructTag || !found || found->propertyType == PropertyType::StructProperty) return found;
    for (auto it = layout.properties.rbegin(); it != layout.properties.rend(); ++it)
        if ((*it)->name == name && (*it)->propertyType == PropertyType::StructProperty) return *it;
    return nullptr;
}

// Reads a struct value so that a failure part-way leaves the element as it was.
void readStructTag(const UProperty& property, uint8_t* element, PackageReader& reader, Linker& linker) {
    const UStruct& layout = *property.structType;
    // Each tag costs a block of the struct and a walk over its values, so a
    // file repeating the tag of a large struct draws on the package's budget.
    linker.chargeValueBlock(layout.valueBlockCost());
    uint8_t* scratch = allocateValueBlock(layout.size);
    layout.initializeValues(scratch);
    layout.copyValues(scratch, element);
    try {
        readBinary(layout, scratch, reader, linker, 1);
        layout.copyValues(element, scratch);
    } catch (...) {
        layout.destroyValues(scratch);
        freeValueBlock(scratch);
        throw;
    }
    layout.destroyValues(scratch);
    freeValueBlock(scratch);
}

// Stores a tag's value into one element when the tag type suits the
// property's type; a mismatch stores nothing.
void readTagValue(const UProperty& property, uint8_t* element, const TagHeader& tag, PackageReader& reader,
                  Linker& linker) {
    switch (tag.type) {
    case ByteTag:
        if (property.propertyType == PropertyType::ByteProperty) *element = reader.readU8();
        return;
    case IntTag:
        if (property.propertyType == PropertyType::IntProperty) reader.readBytes(element, 4);
        return;
    case BoolTag:
        if (property.propertyType == PropertyType::BoolProperty) writeU32(element, tag.infoBit ? 1 : 0);
        return;
    case FloatTag:
        if (property.propertyType == PropertyType::FloatProperty) reader.readBytes(element, 4);
        return;
    case ObjectTag:
    case ObjectTag2:
        if (isReference(property)) {
            UObject* object = linker.readObject(reader);
            std::memcpy(element, &object, sizeof object);
        }
        return;
    case NameTag:
        if (property.propertyType == PropertyType::NameProperty)
            writeU32(element, linker.readName(reader).index());
        return;
    case FixedTextTag:
        if (isText(property)) {
            reader.require(tag.size);
            const char* text = reinterpret_cast<const char*>(reader.data() + reader.tell());
            const void* nul = std::memchr(text, 0, tag.size);
            textAt(element).assign(text, nul ? size_t(static_cast<const char*>(nul) - text) : tag.size);
        }
        return;
    case StructTag:
        // Without its struct the value cannot be laid out: skipped like a mismatch.
        if (property.propertyType == PropertyType::StructProperty && property.structType)
            readStructTag(property, element, reader, linker);
        return;
    case StringTag:
        if (isText(property)) textAt(element) = reader.readString();
        return;
    default:
        return;
    }
}

} // namespace

StateFrameHeader readStateFrameHeader(PackageReader& reader) {
    StateFrameHeader header;
    header.node = reader.readCompactIndex();
    header.state = reader.readCompactIndex();
    header.probeMask = reader.readU64();
    header.latentAction = reader.readI32();
    if (header.node != 0) header.codeOffset = reader.readCompactIndex();
    return header;
}

namespace objects {

void readTaggedProperties(UStruct* layout, uint8_t* values, PackageReader& reader, Linker& linker) {
    for (;;) {
        Name tagName = linker.readName(reader);
        if (tagName.isNone()) return;
        TagHeader tag = readTagHeader(reader, [&linker](int32_t index) { linker.globalName(index); });
        size_t valueEnd = reader.tell() + tag.size;
        if (layout && values) {
            UProperty* property = propertyForTag(*layout, tagName, tag.type);
            if (property && tag.arrayIndex < property->arrayDim) {
                uint8_t* element = values + property->offset + tag.arrayIndex * property->elementSize();
                try {
                    readTagValue(*property, element, tag, reader, linker);
                } catch (const std::exception&) {
                    // A value that cannot be read is skipped like one that does not match.
                }
            }
        }
        reader.seek(valueEnd);
    }
}

void readStructBinary(UStruct* layout, uint8_t* value, PackageReader& reader, Linker& linker) {
    readBinary(*layout, value, reader, linker, 1);
}

} // namespace objects
} // namespace vc
