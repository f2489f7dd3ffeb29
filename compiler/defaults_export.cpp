// Class defaults written as default-properties text.

#include "compiler/default_properties.h"

#include "engine/core/class.h"
#include "engine/core/field.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/core/text_buffer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vc::compiler {

namespace {

constexpr uint32_t kNativeFlag = 0x1000;
constexpr uint32_t kTransientFlag = 0x2000;

// Copies the bytes out, because a value in a block is reached through a plain byte pointer and a
// direct read through a cast would depend on alignment and aliasing rules.
template <typename T> T load(const uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// The block must hold a constructed string at this place, so it has to have gone through
// initializeValues first; raw memory will not do.
const std::string& textAt(const uint8_t* at) {
    return *reinterpret_cast<const std::string*>(at);
}

Name nameAt(const uint8_t* at) {
    return Name::fromIndex(load<uint32_t>(at));
}

// The properties declared in a struct and its parent structs, parent first.
std::vector<const UProperty*> parentFirstProperties(const UStruct* structure) {
    std::vector<const UStruct*> chain;
    for (const UStruct* level = structure; level; level = level->superStruct())
        chain.push_back(level);
    std::vector<const UProperty*> properties;
    // The chain was collected from child to root, so walking it backwards puts the root's
    // properties first. findDefaultsTarget searches in the same order.
    for (auto level = chain.rbegin(); level != chain.rend(); ++level)
        for (const UField* field = (*level)->children; field; field = field->next)
            if (auto* property = dynamic_cast<const UProperty*>(field)) properties.push_back(property);
    return properties;
}

// A null block yields a null element, which sameValue reads as the empty value. Otherwise offset
// 16, element 2 and size 4 give byte 24.
const uint8_t* elementOf(const uint8_t* block, const UProperty& property, int32_t element) {
    return block ? block + property.offset + element * property.elementSize() : nullptr;
}

std::string floatText(float value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", double(value));
    // The plain form is kept when it reads back as the same float: 0.5 becomes "0.500000". For
    // 0.0000001 it would be "0.000000", so nine significant digits are written instead, enough to
    // restore any finite float.
    if (float(std::strtod(buffer, nullptr)) != value)
        std::snprintf(buffer, sizeof buffer, "%.9g", double(value));
    return buffer;
}

// Quoted so that the reader gets every byte back: a backslash doubled, a
// double quote and control bytes as two-digit hex escapes.
std::string quotedText(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (char c : text) {
        // Bytes above 0x7F can be negative as char and would then pass the "< 0x20" test below, so
        // the comparison uses the unsigned value.
        auto byte = uint8_t(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"' || byte < 0x20) {
            // Line breaks fall under this case, which matters because the reader refuses a quoted
            // text that is not closed on its line. A double quote becomes \22 and a tab \09.
            out += '\\';
            out += digits[byte >> 4];
            out += digits[byte & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Lists the members that differ from the reference, for example "(X=1.000000,Y=2.000000)", and
// gives an empty text when none does. The reader leaves unlisted members as they are, so omitting
// one keeps the value it already has.
std::string structText(const UStruct* structure, const uint8_t* value, const uint8_t* reference) {
    std::string out;
    for (const UProperty* member : parentFirstProperties(structure)) {
        if (!isDefaultsProperty(*member)) continue;
        for (int32_t i = 0; i < member->arrayDim; ++i) {
            const uint8_t* element = elementOf(value, *member, i);
            const uint8_t* referenceElement = elementOf(reference, *member, i);
            if (sameValue(*member, element, referenceElement)) continue;
            out += out.empty() ? "(" : ",";
            out += member->name.toString();
            // Members inside a struct value take square brackets, while changedPropertiesText
            // writes parentheses for a property at line level. readStruct looks for the bracket.
            if (member->arrayDim > 1) out.append("[").append(std::to_string(i)).append("]");
            out.append("=").append(propertyValueText(*member, element, referenceElement));
        }
    }
    if (!out.empty()) out += ")";
    return out;
}

// Compares `count` elements of `step` bytes; a null `b` stands for empty values.
bool sameElements(const UProperty& property, const uint8_t* a, const uint8_t* b, int32_t count,
                  int64_t step) {
    // The offset from i * step is applied to b only when b is not null, so a missing reference
    // stays null for each element.
    for (int32_t i = 0; i < count; ++i)
        if (!sameValue(property, a + i * step, b ? b + i * step : nullptr)) return false;
    return true;
}

bool allZero(const uint8_t* bytes, int64_t size) {
    return std::all_of(bytes, bytes + size, [](uint8_t b) { return b == 0; });
}

} // namespace

bool isDefaultsProperty(const UProperty& property) {
    if (property.elementSize() == 0) return false;
    // A category overrides both flags: a native or transient property that has one is still
    // listed.
    if (property.category == Name() && (property.propertyFlags & (kNativeFlag | kTransientFlag)))
        return false;
    static const Name className("Class");
    return property.name != className;
}

std::string propertyValueText(const UProperty& property, const uint8_t* value, const uint8_t* reference) {
    switch (property.propertyType) {
    case PropertyType::ByteProperty: {
        uint8_t byte = *value;
        // A byte beyond the tags is written as a number: with three tags, 1 gives the second tag's
        // name and 7 gives "7". The reader takes either form.
        if (property.enumType && byte < property.enumType->names.size())
            return property.enumType->names[byte].toString();
        return std::to_string(byte);
    }
    case PropertyType::IntProperty:
        return std::to_string(load<int32_t>(value));
    case PropertyType::BoolProperty:
        return load<uint32_t>(value) ? "True" : "False";
    case PropertyType::FloatProperty:
        return floatText(load<float>(value));
    case PropertyType::ObjectProperty:
    case PropertyType::ClassProperty: {
        auto* object = load<UObject*>(value);
        if (!object) return "None";
        // The reader uses the word before the quote to find the class and then searches for the
        // path within it, so both parts are needed.
        std::string className = object->objectClass ? object->objectClass->name.toString() : "Class";
        return className + "'" + object->pathName() + "'";
    }
    case PropertyType::NameProperty: {
        // Written bare only when the reader takes it back whole as one word.
        std::string text = nameAt(value).toString();
        // The reader itself decides whether quotes are needed. "Fire_1" comes back whole and stays
        // bare; "a b" stops at the blank and is quoted, as is an empty name.
        std::string word;
        const char* end = readDefaultsToken(text.c_str(), word, false);
        if (text.empty() || !end || *end || word != text) return quotedText(text);
        return text;
    }
    case PropertyType::StrProperty:
    case PropertyType::StringProperty:
        return quotedText(textAt(value));
    case PropertyType::StructProperty:
        return property.structType ? structText(property.structType, value, reference) : std::string();
    case PropertyType::FixedArrayProperty: {
        std::string out = "(";
        if (const UProperty* inner = property.inner) {
            int64_t step = inner->elementSize();
            // Elements carry no index and are read back by position, so unchanged ones are not
            // left out as they are in a struct.
            for (int32_t i = 0; i < property.fixedCount; ++i) {
                if (i) out += ",";
                out +=
                    propertyValueText(*inner, value + i * step, reference ? reference + i * step : nullptr);
            }
        }
        return out + ")";
    }
    default:
        return std::string();
    }
}

bool sameValue(const UProperty& property, const uint8_t* a, const uint8_t* b) {
    switch (property.propertyType) {
    case PropertyType::ByteProperty:
        return *a == (b ? *b : 0);
    case PropertyType::IntProperty:
        return load<int32_t>(a) == (b ? load<int32_t>(b) : 0);
    case PropertyType::BoolProperty:
        // Any nonzero word counts as true, so 1 and 4 are equal here although their bits differ.
        return (load<uint32_t>(a) != 0) == (b && load<uint32_t>(b) != 0);
    case PropertyType::FloatProperty:
        // A numeric comparison, not one of bits: negative zero equals zero, while a NaN differs
        // even from itself.
        return load<float>(a) == (b ? load<float>(b) : 0.0f);
    case PropertyType::ObjectProperty:
    case PropertyType::ClassProperty:
        return load<UObject*>(a) == (b ? load<UObject*>(b) : nullptr);
    case PropertyType::NameProperty:
        return nameAt(a) == (b ? nameAt(b) : Name());
    case PropertyType::StrProperty:
    case PropertyType::StringProperty:
        return b ? textAt(a) == textAt(b) : textAt(a).empty();
    case PropertyType::StructProperty:
        if (!property.structType) return true;
        for (const UProperty* member : parentFirstProperties(property.structType))
            if (!sameElements(*member, a + member->offset, b ? b + member->offset : nullptr, member->arrayDim,
                              member->elementSize()))
                return false;
        return true;
    case PropertyType::FixedArrayProperty:
        return !property.inner ||
               sameElements(*property.inner, a, b, property.fixedCount, property.inner->elementSize());
    case PropertyType::ArrayProperty: {
        // Equal when both are empty or they share their storage.
        const auto& x = *reinterpret_cast<const std::vector<uint8_t>*>(a);
        if (!b) return x.empty();
        const auto& y = *reinterpret_cast<const std::vector<uint8_t>*>(b);
        return (x.empty() && y.empty()) || (x.data() == y.data() && x.size() == y.size());
    }
    case PropertyType::MapProperty:
    case PropertyType::PointerProperty:
        // The raw bytes are compared, without looking at what they refer to.
        return b ? std::memcmp(a, b, size_t(property.elementSize())) == 0
                 : allZero(a, property.elementSize());
    default:
        // A type that cannot be compared counts as unchanged and so produces no line.
        return true;
    }
}

std::string changedPropertiesText(const UStruct* structure, const uint8_t* values, const UStruct* reference,
                                  const uint8_t* referenceValues, int32_t indent) {
    std::string out;
    // Written as at least one space: indent 4 gives five, and a negative indent is treated as 0.
    const std::string prefix(size_t(std::max(indent, 0)) + 1, ' ');
    for (const UStruct* level = structure; level; level = level->superStruct()) {
        // The reference block has a place for this level's properties only if the reference
        // derives from it. For B extending A with A as reference, the properties of B are compared
        // with empty values and those of A with A's own.
        const uint8_t* levelReference = reference && reference->isChildOf(level) ? referenceValues : nullptr;
        for (const UField* field = level->children; field; field = field->next) {
            auto* property = dynamic_cast<const UProperty*>(field);
            if (!property || !isDefaultsProperty(*property) || property->arrayDim < 1) continue;
            for (int32_t i = 0; i < property->arrayDim; ++i) {
                const uint8_t* element = elementOf(values, *property, i);
                const uint8_t* referenceElement = elementOf(levelReference, *property, i);
                if (sameValue(*property, element, referenceElement)) continue;
                out += prefix + property->name.toString();
                // The subscript counts from 0, and a property with a single element is written
                // without one.
                if (property->arrayDim != 1) out.append("(").append(std::to_string(i)).append(")");
                out.append("=").append(propertyValueText(*property, element, referenceElement)).append("\r\n");
            }
        }
    }
    return out;
}

DefaultsBuffer::DefaultsBuffer(const UClass* cls)
    : cls_(cls), block_(allocateValueBlock(std::max<int64_t>(cls->size, 1))) {
    // The values are constructed before anything is copied, because copyValues then assigns over
    // existing strings and arrays. A class without default values keeps these initial ones.
    cls->initializeValues(block_);
    if (cls->defaultObject && cls->defaultObject->values) cls->copyValues(block_, cls->defaultObject->values);
    const UStruct* root = cls;
    while (root->superStruct())
        root = root->superStruct();
    for (const UField* field = root->children; field; field = field->next) {
        auto* property = dynamic_cast<const UProperty*>(field);
        if (!property || !(property->propertyFlags & kNativeFlag)) continue;
        // Both the class's and the parent's buffer are treated this way, so these properties
        // compare equal and do not show up as changes.
        for (int32_t i = 0; i < property->arrayDim; ++i)
            property->resetValue(block_ + property->offset + i * property->elementSize());
    }
}

// The values go before the memory, as strings and arrays own storage of their own. The class is
// used again here, so it must outlive the buffer with its layout unchanged.
DefaultsBuffer::~DefaultsBuffer() {
    cls_->destroyValues(block_);
    freeValueBlock(block_);
}

std::string withDefaultProperties(const UClass* cls) {
    std::string text = cls->scriptText ? cls->scriptText->text : std::string();
    const char* trimmed = " \r\n";
    size_t first = text.find_first_not_of(trimmed);
    // A text of nothing but blanks has no first position and becomes empty. Otherwise both ends
    // are included: first 2 and last 5 keep 4 characters. Tabs are not trimmed.
    text = first == std::string::npos ? std::string()
                                      : text.substr(first, text.find_last_not_of(trimmed) - first + 1);
    text += "\r\n\r\ndefaultproperties\r\n{\r\n";

    // A class whose layout was reset (a source added again, a failed compile)
    // has no values to list yet.
    auto hasValues = [](const UClass* c) {
        return c && c->linked && c->defaultObject && c->defaultObject->values;
    };
    // The block is still written, but empty, so the result has the same form for each class.
    if (!hasValues(cls)) return text + "}\r\n";
    auto* super = dynamic_cast<const UClass*>(cls->superStruct());
    DefaultsBuffer own(cls);
    // A root class has no super, and hasValues(nullptr) is false, so its defaults are compared
    // with empty values instead.
    if (hasValues(super)) {
        DefaultsBuffer parent(super);
        text += changedPropertiesText(cls, own.data(), super, parent.data(), 4);
    } else {
        text += changedPropertiesText(cls, own.data(), nullptr, nullptr, 4);
    }
    return text + "}\r\n";
}

} // namespace vc::compiler
