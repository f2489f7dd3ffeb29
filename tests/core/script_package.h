#pragma once

#include "engine/core/property.h"
#include "engine/core/writer.h"
#include "tests/core/package_fixture.h"
#include "tests/support/record_encoder.h"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vc::test {

// A script package under construction. Core's type classes (Function,
// State, IntProperty ...) are imported by name, as the game's packages do;
// Core imports them from itself and gets the intrinsic classes. Exports are
// declared first, so that records can refer to any of them, then each gets
// its record.
struct ScriptPackage : TestPackage {
    // The import of the class Core.<name>, made on first use.
    int32_t coreClass(const std::string& className) {
        auto [it, inserted] = coreClasses.try_emplace(className, 0);
        if (inserted) {
            if (corePackage == 0) corePackage = importPackage("Core");
            it->second = importObject(corePackage, "Class", className);
        }
        return it->second;
    }
    int32_t declareClass(const std::string& className, int32_t super = 0) {
        int32_t index = exportObject(className, 0);
        assembler.exports[size_t(index) - 1].superIndex = super;
        return index;
    }
    // An export of the Core type class `type` inside `outer`.
    int32_t declare(const std::string& type, const std::string& objectName, int32_t outer) {
        return exportObject(objectName, coreClass(type), outer);
    }
    int32_t declareProperty(PropertyType type, const std::string& objectName, int32_t outer) {
        static const char* const classNames[] = {
            "ByteProperty",  "IntProperty",  "BoolProperty",       "FloatProperty",   "ObjectProperty",
            "ClassProperty", "NameProperty", "StrProperty",        "StringProperty",  "StructProperty",
            "ArrayProperty", "MapProperty",  "FixedArrayProperty", "PointerProperty",
        };
        return declare(classNames[size_t(type)], objectName, outer);
    }
    template <typename Record> void setRecord(int32_t exportIndex, const Record& record) {
        assembler.exports[size_t(exportIndex) - 1].data = exportData(record);
    }

    int32_t corePackage = 0;
    std::map<std::string, int32_t> coreClasses;
};

// Class defaults or tagged properties: int tags (name-table index, value), then None.
inline std::vector<uint8_t> intTags(std::initializer_list<std::pair<int32_t, int32_t>> tags) {
    Writer w;
    for (auto [name, value] : tags) {
        w.writeCompactIndex(name);
        w.writeU8(0x22); // IntProperty, 4 bytes
        w.writeI32(value);
    }
    w.writeCompactIndex(0);
    return w.bytes();
}

// Core whose Object class holds the script properties Name (a name), Class
// and Outer (object references) and ObjectFlags (an int). A test may add to
// the package and change Object's record, or chain more fields after
// ObjectFlags through flagsRecord.next, before it installs the package.
struct ScriptCore {
    ScriptPackage package;
    int32_t object, name, cls, outer, flags;
    ClassRecord objectRecord;
    PropertyRecord flagsRecord;

    // The Object class may be spelled otherwise (names ignore case).
    explicit ScriptCore(const std::string& objectSpelling = "Object") {
        object = package.declareClass(objectSpelling);
        name = package.declareProperty(PropertyType::NameProperty, "Name", object);
        cls = package.declareProperty(PropertyType::ObjectProperty, "Class", object);
        outer = package.declareProperty(PropertyType::ObjectProperty, "Outer", object);
        flags = package.declareProperty(PropertyType::IntProperty, "ObjectFlags", object);
        objectRecord.children = name;
        flagsRecord.type = PropertyType::IntProperty;
    }

    void install() {
        package.setRecord(object, objectRecord);
        PropertyRecord nameRecord;
        nameRecord.type = PropertyType::NameProperty;
        nameRecord.next = cls;
        package.setRecord(name, nameRecord);
        PropertyRecord reference;
        reference.type = PropertyType::ObjectProperty;
        reference.propertyClass = object;
        reference.next = outer;
        package.setRecord(cls, reference);
        reference.next = flags;
        package.setRecord(outer, reference);
        package.setRecord(flags, flagsRecord);
        package.install("Core");
    }
};

} // namespace vc::test
