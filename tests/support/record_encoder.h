#pragma once

#include "engine/core/property.h"
#include "engine/core/writer.h"

#include <array>
#include <cstdint>
#include <vector>

namespace vc::test {

// Raw records of script type objects, field by field as a package stores
// them. Packages of objects in memory are saved by the package writer; these
// serve where it cannot: damaged packages that no object in memory can
// produce (references to objects of the wrong kind, cycles, code that does
// not convert), and packages written before Core is booted that refer to
// objects in other packages, which the writer can import only once their
// package is open. Every reference is an explicit package index (0 none,
// -i-1 import i, i+1 export i) and every name an explicit name-table index.

struct FieldRecord {
    int32_t superField = 0;
    int32_t next = 0;
};

struct EnumRecord : FieldRecord {
    // Name-table indices of the enumerators.
    std::vector<int32_t> names;
};

struct PropertyRecord : FieldRecord {
    // Decides which type parameters follow; it is not stored itself (the
    // property's class carries it).
    PropertyType type = PropertyType::IntProperty;
    int32_t arrayDim = 1;
    uint32_t flags = 0;
    int32_t category = 0;
    // Written only with property flag 0x20.
    uint16_t replicationOffset = 0;
    int32_t enumType = 0;
    int32_t propertyClass = 0;
    int32_t metaClass = 0;
    int32_t structType = 0;
    int32_t inner = 0;
    int32_t valueProperty = 0;
    int32_t fixedCount = 0;
};

struct StructRecord : FieldRecord {
    int32_t scriptText = 0;
    int32_t children = 0;
    int32_t friendlyName = 0;
    int32_t line = 0;
    int32_t textPos = 0;
    // The recorded memory-form length and the code in package form.
    uint32_t codeSize = 0;
    std::vector<uint8_t> code;
};

struct FunctionRecord : StructRecord {
    uint16_t nativeIndex = 0;
    uint8_t operatorPrecedence = 0;
    uint32_t functionFlags = 0;
    // Written only with function flag 0x40.
    uint16_t replicationOffset = 0;
};

struct StateRecord : StructRecord {
    uint64_t probeMask = 0;
    uint64_t ignoreMask = 0;
    uint16_t labelTableOffset = 0xFFFF;
    uint32_t stateFlags = 0;
};

struct DependencyRecord {
    int32_t dependencyClass = 0;
    uint32_t deep = 0;
    uint32_t scriptTextCrc = 0;
};

struct ClassRecord : StateRecord {
    uint32_t classFlags = 0;
    std::array<uint32_t, 4> classGuid{};
    std::vector<DependencyRecord> dependencies;
    // Name-table indices.
    std::vector<int32_t> packageImports;
    int32_t withinClass = 0;
    int32_t configName = 0;
    // The class defaults as tagged properties; by default only the None tag
    // (name-table index 0).
    std::vector<uint8_t> defaults{0x00};
};

void writeRecord(Writer& out, const FieldRecord& record);
void writeRecord(Writer& out, const EnumRecord& record);
void writeRecord(Writer& out, const PropertyRecord& record);
void writeRecord(Writer& out, const StructRecord& record);
void writeRecord(Writer& out, const FunctionRecord& record);
void writeRecord(Writer& out, const StateRecord& record);
void writeRecord(Writer& out, const ClassRecord& record);

// The whole export data of an object with this record: its tagged properties
// (by default only the None tag at name-table index 0), then the record. A
// class has no tags before its record; its defaults end it instead.
template <typename Record>
std::vector<uint8_t> exportData(const Record& record, const std::vector<uint8_t>& tags = {0x00}) {
    Writer out;
    out.writeBytes(tags.data(), tags.size());
    writeRecord(out, record);
    return out.bytes();
}
std::vector<uint8_t> exportData(const ClassRecord& record);

} // namespace vc::test
