// The records of the script type objects, written field by field in the
// order their loaders read them; each writer writes its base class's record
// first.

#include "engine/core/script_record_writer.h"

#include "engine/core/bytecode.h"
#include "engine/core/class.h"
#include "engine/core/function.h"
#include "engine/core/package_writer.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/core/text_buffer.h"

#include <string>
#include <vector>

namespace vc {

namespace {

// Turns the registry and global name indices of memory-form code into the
// package's own indices, adding imports and names on first use.
class WriterBytecodeEncoder : public BytecodeEncoder {
public:
    explicit WriterBytecodeEncoder(PackageWriter& writer) : writer_(writer) {}

    int32_t packageIndex(int32_t registryIndex) override {
        // Looked up without loading: the writer needs only the object's place.
        const std::vector<UObject*>& objects = objects::allObjects();
        // Index 0, a negative index or one past the registry's end becomes 0 instead of reading
        // outside the list.
        if (registryIndex <= 0 || size_t(registryIndex) >= objects.size()) return 0;
        return writer_.objectIndex(objects[size_t(registryIndex)]);
    }
    int32_t nameTableIndex(uint32_t nameIndex) override {
        return writer_.nameIndex(Name::fromIndex(nameIndex));
    }

private:
    // Held by reference, so the writer must outlive the encoder; writeStruct makes one for a
    // single conversion.
    PackageWriter& writer_;
};

// The head shared by the field records. Each field stores only its own successor, so a scope's
// declaration order survives as the chain that starts at its children reference.
void writeField(PackageWriter& writer, const UField& field, Writer& out) {
    writer.writeObjectRef(out, field.superField);
    writer.writeObjectRef(out, field.next);
}

// Has no super and next references in front, because UTextBuffer::load reads none.
void writeTextBuffer(const UTextBuffer& buffer, Writer& out) {
    // Position and top are editor state that is not kept.
    out.writeU32(0);
    // The loader reads and drops two 32-bit words before the text, so both zeros must stay or the
    // string would be read from the wrong place.
    out.writeU32(0);
    out.writeString(buffer.text);
}

void writeConst(PackageWriter& writer, const UConst& constant, Writer& out) {
    writeField(writer, constant, out);
    out.writeString(constant.value);
}

void writeEnum(PackageWriter& writer, const UEnum& enumeration, Writer& out) {
    writeField(writer, enumeration, out);
    // The count goes first because UEnum::load reads exactly that many names after it.
    out.writeCompactIndex(int32_t(enumeration.names.size()));
    for (Name name : enumeration.names)
        writer.writeName(out, name);
}

// The record does not contain propertyType: UProperty::load switches on the type the object
// already has. Each case here must therefore write the same references in the same order as the
// loader's case, or everything after them is misread.
void writeProperty(PackageWriter& writer, const UProperty& property, Writer& out) {
    writeField(writer, property, out);
    out.writeI32(property.arrayDim);
    out.writeU32(property.propertyFlags);
    writer.writeName(out, property.category);
    // The offset is present only when the flag is set. The loader decides from the propertyFlags
    // it has just read, so the flags must be written before it.
    if (property.propertyFlags & PropertyFlags::Replicated) out.writeU16(property.replicationOffset);

    using enum PropertyType;
    switch (property.propertyType) {
    case ByteProperty:
        writer.writeObjectRef(out, property.enumType);
        break;
    case ObjectProperty:
        writer.writeObjectRef(out, property.propertyClass);
        break;
    case ClassProperty:
        writer.writeObjectRef(out, property.propertyClass);
        writer.writeObjectRef(out, property.metaClass);
        break;
    case StructProperty:
        writer.writeObjectRef(out, property.structType);
        break;
    case ArrayProperty:
        writer.writeObjectRef(out, property.inner);
        break;
    case MapProperty:
        writer.writeObjectRef(out, property.inner);
        writer.writeObjectRef(out, property.valueProperty);
        break;
    case FixedArrayProperty:
        writer.writeObjectRef(out, property.inner);
        // A plain 32-bit count, separate from arrayDim above: arrayDim counts the property's own
        // elements, fixedCount those inside each fixed array.
        out.writeI32(property.fixedCount);
        break;
    default:
        break;
    }
}

// Functions, states and classes start with this record too, so a change to its fields shifts all
// of theirs and needs the same change in UStruct::load.
void writeStruct(PackageWriter& writer, const UStruct& structure, Writer& out) {
    writeField(writer, structure, out);
    writer.writeObjectRef(out, structure.scriptText);
    writer.writeObjectRef(out, structure.children);
    writer.writeName(out, structure.friendlyName);
    out.writeI32(structure.line);
    out.writeI32(structure.textPos);
    // The recorded size and the code in package form.
    WriterBytecodeEncoder encoder(writer);
    // The code is converted into its own buffer and reaches the output only when the whole
    // conversion has succeeded. If it throws, the fields written above are already in the output,
    // so the caller is left with a partial record.
    std::vector<uint8_t> code;
    Bytecode::writeScript(structure.script, encoder, structure.pathName(), code);
    out.writeBytes(code.data(), code.size());
}

void writeFunction(PackageWriter& writer, const UFunction& function, Writer& out) {
    writeStruct(writer, function, out);
    out.writeU16(function.nativeIndex);
    out.writeU8(function.operatorPrecedence);
    out.writeU32(function.functionFlags);
    // As with properties, the loader looks for this offset only when the flags just read have the
    // Replicated bit.
    if (function.functionFlags & FunctionFlags::Replicated) out.writeU16(function.replicationOffset);
}

// Adds a fixed 22 bytes to the struct record: two masks of 8, the label offset of 2 and the flags
// of 4. The widths must match the reads in UState::load, as nothing in the record marks them.
void writeState(PackageWriter& writer, const UState& state, Writer& out) {
    writeStruct(writer, state, out);
    out.writeU64(state.probeMask);
    out.writeU64(state.ignoreMask);
    out.writeU16(state.labelTableOffset);
    out.writeU32(state.stateFlags);
}

void writeClass(PackageWriter& writer, const UClass& cls, Writer& out) {
    writeState(writer, cls, out);
    out.writeU32(cls.classFlags);
    for (uint32_t word : cls.classGuid)
        out.writeU32(word);
    out.writeCompactIndex(int32_t(cls.dependencies.size()));
    for (const ClassDependency& dependency : cls.dependencies) {
        // UClass::load resolves this reference only in editor mode, so a class loaded outside it
        // has no dependency class to write here; the two numbers below are kept in either mode.
        writer.writeObjectRef(out, dependency.dependencyClass);
        out.writeU32(dependency.deep);
        out.writeU32(dependency.scriptTextCrc);
    }
    out.writeCompactIndex(int32_t(cls.packageImports.size()));
    for (Name name : cls.packageImports)
        writer.writeName(out, name);
    // These two must come before the defaults: the loader reads them, links the class to create
    // its default object, and only then reads the tags into that object.
    writer.writeObjectRef(out, cls.withinClass);
    writer.writeName(out, cls.ownConfigName);

    // The defaults are stored as far as they differ from the superclass's;
    // what the class adds beyond the superclass's layout is compared with
    // empty values.
    const UObject* defaults = cls.defaultObject.get();
    // A superField that is not a class counts as no superclass, and the defaults are then compared
    // with empty values throughout.
    const auto* super = dynamic_cast<const UClass*>(cls.superField);
    const UObject* superDefaults = super ? super->defaultObject.get() : nullptr;
    // The last argument limits how far the superclass's block may be compared. With a super->size
    // of 40, a property this class adds at offset 40 has no counterpart there. Without superclass
    // defaults the limit is 0, so the null block is never paired with a length.
    writer.writeTaggedProperties(out, &cls, defaults ? defaults->values : nullptr,
                                 superDefaults ? superDefaults->values : nullptr,
                                 superDefaults ? size_t(super->size) : 0);
}

} // namespace

// Picks the writer by the object's dynamic type, the most derived type first, since a cast to a
// base also succeeds. Were UStruct tested before UClass, a class would be written as a bare
// struct, without its state and class parts. A null object fails each cast and writes nothing.
void writeScriptRecord(PackageWriter& writer, UObject* object, Writer& out) {
    if (auto* cls = dynamic_cast<UClass*>(object))
        writeClass(writer, *cls, out);
    else if (auto* state = dynamic_cast<UState*>(object))
        writeState(writer, *state, out);
    else if (auto* function = dynamic_cast<UFunction*>(object))
        writeFunction(writer, *function, out);
    else if (auto* structure = dynamic_cast<UStruct*>(object))
        writeStruct(writer, *structure, out);
    else if (auto* property = dynamic_cast<UProperty*>(object))
        writeProperty(writer, *property, out);
    else if (auto* enumeration = dynamic_cast<UEnum*>(object))
        writeEnum(writer, *enumeration, out);
    else if (auto* constant = dynamic_cast<UConst*>(object))
        writeConst(writer, *constant, out);
    else if (auto* field = dynamic_cast<UField*>(object))
        writeField(writer, *field, out);
    else if (auto* buffer = dynamic_cast<UTextBuffer*>(object))
        writeTextBuffer(*buffer, out);
}

// writeScriptRecord keeps no state between calls, so the same function can serve several writers.
void installScriptRecordWriter(PackageWriter& writer) {
    writer.setNativeWriter(writeScriptRecord);
}

} // namespace vc
