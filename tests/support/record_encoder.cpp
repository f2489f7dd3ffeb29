/*
 * Writes script type records as bytes, with the order of the write calls serving as the layout.
 * Each derived overload first writes its base part, so a class record comes out as field, struct,
 * state and then class data. Lists of names and dependencies are preceded by their count, while
 * code and class defaults go out as raw bytes. Values are written as given, without checks, so a
 * record may hold indices that make no sense.
 */
#include "tests/support/record_encoder.h"

#include "engine/core/function.h"

namespace vc::test {

void writeRecord(Writer& out, const FieldRecord& record) {
    out.writeCompactIndex(record.superField);
    out.writeCompactIndex(record.next);
}

void writeRecord(Writer& out, const EnumRecord& record) {
    // The cast selects the base overload; passing the record as it is would call this same
    // function again without end.
    writeRecord(out, static_cast<const FieldRecord&>(record));
    out.writeCompactIndex(int32_t(record.names.size()));
    for (int32_t name : record.names)
        out.writeCompactIndex(name);
}

void writeRecord(Writer& out, const PropertyRecord& record) {
    writeRecord(out, static_cast<const FieldRecord&>(record));
    out.writeI32(record.arrayDim);
    out.writeU32(record.flags);
    out.writeCompactIndex(record.category);
    // The flags have already been written, so a reader knows by now whether these two bytes
    // follow.
    if (record.flags & PropertyFlags::Replicated) out.writeU16(record.replicationOffset);
    using enum PropertyType;
    // Only the fields of the chosen type are written, and values set in the others are dropped. A
    // MapProperty with inner 3 and valueProperty 4 ends with those two indices.
    switch (record.type) {
    case ByteProperty:
        out.writeCompactIndex(record.enumType);
        break;
    case ObjectProperty:
        out.writeCompactIndex(record.propertyClass);
        break;
    case ClassProperty:
        out.writeCompactIndex(record.propertyClass);
        out.writeCompactIndex(record.metaClass);
        break;
    case StructProperty:
        out.writeCompactIndex(record.structType);
        break;
    case ArrayProperty:
        out.writeCompactIndex(record.inner);
        break;
    case MapProperty:
        out.writeCompactIndex(record.inner);
        out.writeCompactIndex(record.valueProperty);
        break;
    case FixedArrayProperty:
        out.writeCompactIndex(record.inner);
        out.writeI32(record.fixedCount);
        break;
    // The remaining types, such as IntProperty, have no parameters and end with the common part.
    default:
        break;
    }
}

void writeRecord(Writer& out, const StructRecord& record) {
    writeRecord(out, static_cast<const FieldRecord&>(record));
    out.writeCompactIndex(record.scriptText);
    out.writeCompactIndex(record.children);
    out.writeCompactIndex(record.friendlyName);
    out.writeI32(record.line);
    out.writeI32(record.textPos);
    // Taken from the record instead of code.size(), since it counts the code's memory form and the
    // bytes below are its package form. The two may differ.
    out.writeU32(record.codeSize);
    out.writeBytes(record.code.data(), record.code.size());
}

void writeRecord(Writer& out, const FunctionRecord& record) {
    writeRecord(out, static_cast<const StructRecord&>(record));
    out.writeU16(record.nativeIndex);
    out.writeU8(record.operatorPrecedence);
    out.writeU32(record.functionFlags);
    if (record.functionFlags & FunctionFlags::Replicated) out.writeU16(record.replicationOffset);
}

void writeRecord(Writer& out, const StateRecord& record) {
    writeRecord(out, static_cast<const StructRecord&>(record));
    out.writeU64(record.probeMask);
    out.writeU64(record.ignoreMask);
    out.writeU16(record.labelTableOffset);
    out.writeU32(record.stateFlags);
}

void writeRecord(Writer& out, const ClassRecord& record) {
    writeRecord(out, static_cast<const StateRecord&>(record));
    out.writeU32(record.classFlags);
    // No count is written, as there are always four words.
    for (uint32_t word : record.classGuid)
        out.writeU32(word);
    out.writeCompactIndex(int32_t(record.dependencies.size()));
    for (const DependencyRecord& dependency : record.dependencies) {
        out.writeCompactIndex(dependency.dependencyClass);
        out.writeU32(dependency.deep);
        out.writeU32(dependency.scriptTextCrc);
    }
    out.writeCompactIndex(int32_t(record.packageImports.size()));
    for (int32_t name : record.packageImports)
        out.writeCompactIndex(name);
    out.writeCompactIndex(record.withinClass);
    out.writeCompactIndex(record.configName);
    // No length precedes these bytes, so they must come last.
    out.writeBytes(record.defaults.data(), record.defaults.size());
}

// Being no template, this overload is preferred for a class record passed alone, which keeps the
// template's leading tags out.
std::vector<uint8_t> exportData(const ClassRecord& record) {
    Writer out;
    writeRecord(out, record);
    return out.bytes();
}

} // namespace vc::test
