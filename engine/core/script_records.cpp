// The records that end the export data of the script type objects. Each
// loader reads its base class's record first; a reference to an object of
// the wrong kind is kept as null.

#include "engine/core/bytecode_linker.h"
#include "engine/core/class.h"
#include "engine/core/function.h"
#include "engine/core/linker.h"
#include "engine/core/package_reader.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/core/tagged_properties.h"
#include "engine/core/text_buffer.h"

#include <algorithm>

namespace vc {

namespace {

template <typename T> T* readRef(PackageReader& reader, Linker& linker) {
    return dynamic_cast<T*>(linker.readObject(reader));
}

} // namespace

void UField::load(PackageReader& reader, Linker& linker) {
    superField = readRef<UField>(reader, linker);
    next = readRef<UField>(reader, linker);
}

void UTextBuffer::load(PackageReader& reader, Linker&) {
    reader.readU32(); // position and top: editor state, not kept
    reader.readU32();
    text = reader.readString();
}

void UConst::load(PackageReader& reader, Linker& linker) {
    UField::load(reader, linker);
    value = reader.readString();
}

void UEnum::load(PackageReader& reader, Linker& linker) {
    UField::load(reader, linker);
    // Each name takes at least a byte, so a damaged count ends at the end of the data.
    for (int32_t count = reader.readCompactIndex(), i = 0; i < count; ++i)
        names.push_back(linker.readName(reader));
}

void UProperty::load(PackageReader& reader, Linker& linker) {
    UField::load(reader, linker);
    arrayDim = std::max(reader.readI32(), 1);
    propertyFlags = reader.readU32();
    category = linker.readName(reader);
    if (propertyFlags & PropertyFlags::Replicated) replicationOffset = reader.readU16();

    using enum PropertyType;
    switch (propertyType) {
    case ByteProperty:
        enumType = readRef<UEnum>(reader, linker);
        break;
    case ObjectProperty:
        propertyClass = readRef<UClass>(reader, linker);
        break;
    case ClassProperty:
        propertyClass = readRef<UClass>(reader, linker);
        metaClass = readRef<UClass>(reader, linker);
        break;
    case StructProperty:
        structType = readRef<UStruct>(reader, linker);
        break;
    case ArrayProperty:
        inner = readRef<UProperty>(reader, linker);
        break;
    case MapProperty:
        inner = readRef<UProperty>(reader, linker);
        valueProperty = readRef<UProperty>(reader, linker);
        break;
    case FixedArrayProperty:
        inner = readRef<UProperty>(reader, linker);
        fixedCount = reader.readI32();
        break;
    default:
        break;
    }
}

void UStruct::load(PackageReader& reader, Linker& linker) {
    // Outside bytes: they run once the verifier has passed them, whatever
    // part of them is read when the load fails.
    codeCheck = CodeCheck::Pending;
    UField::load(reader, linker);
    scriptText = readRef<UTextBuffer>(reader, linker);
    children = readRef<UField>(reader, linker);
    friendlyName = linker.readName(reader);
    line = reader.readI32();
    textPos = reader.readI32();
    script.clear();
    readStructBytecode(reader, linker, pathName(), script);
    // A check made while the code was read saw only part of it.
    codeCheck = CodeCheck::Pending;
}

void UFunction::load(PackageReader& reader, Linker& linker) {
    UStruct::load(reader, linker);
    nativeIndex = reader.readU16();
    operatorPrecedence = reader.readU8();
    functionFlags = reader.readU32();
    if (functionFlags & FunctionFlags::Replicated) replicationOffset = reader.readU16();
}

void UState::load(PackageReader& reader, Linker& linker) {
    UStruct::load(reader, linker);
    probeMask = reader.readU64();
    ignoreMask = reader.readU64();
    labelTableOffset = reader.readU16();
    stateFlags = reader.readU32();
}

void UClass::load(PackageReader& reader, Linker& linker) {
    UState::load(reader, linker);
    classFlags = reader.readU32();
    for (uint32_t& word : classGuid)
        word = reader.readU32();

    // The game does not load the classes a class was compiled against; only
    // the editor resolves them. Counts come from the file, so nothing is
    // reserved ahead: each entry is read or the data ends.
    dependencies.clear();
    for (int32_t count = reader.readCompactIndex(), i = 0; i < count; ++i) {
        ClassDependency dependency;
        int32_t classRef = reader.readCompactIndex();
        if (objects::editorMode())
            dependency.dependencyClass = dynamic_cast<UClass*>(linker.objectAt(classRef));
        dependency.deep = reader.readU32();
        dependency.scriptTextCrc = reader.readU32();
        dependencies.push_back(dependency);
    }
    packageImports.clear();
    for (int32_t count = reader.readCompactIndex(), i = 0; i < count; ++i)
        packageImports.push_back(linker.readName(reader));
    withinClass = readRef<UClass>(reader, linker);
    ownConfigName = linker.readName(reader);

    // Linking makes the default object that the class defaults are read into.
    link();
    objects::readTaggedProperties(this, defaultObject->values, reader, linker);
    applyConfigAndLocalization();
}

} // namespace vc
