#pragma once

#include "engine/core/package_writer.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/core/script_record_writer.h"
#include "tests/core/package_fixture.h"
#include "tests/support/record_encoder.h"
#include "tests/support/sandbox.h"
#include "tests/support/type_builder.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace vc::test {

// Script types built in memory and saved by the package writer with the
// script-record writer, for the linker to load. Every script type object
// gets the Core type class of its kind (Function, IntProperty ...): Core's
// own once Core is booted; before that, a class of that name made in this
// package, which a package named Core imports from itself as the game's Core
// does, and which the linker then takes for the intrinsic class.
struct WrittenPackage {
    explicit WrittenPackage(const std::string& packageName) : types(packageName), writer(Name(packageName)) {}

    // Makes the object an export with the fields declared in it after it, in
    // declaration order, and returns its package index.
    int32_t add(UObject* object) {
        giveTypeClass(*object);
        int32_t index = writer.addExport(object, object->outer);
        if (auto* s = dynamic_cast<UStruct*>(object))
            for (UField* field = s->children; field; field = field->next)
                add(field);
        return index;
    }
    // The package index of an object added before.
    int32_t exportIndex(const UObject* object) const {
        for (size_t i = 0; i < writer.exportEntries().size(); ++i)
            if (writer.exportEntries()[i].object == object) return int32_t(i + 1);
        throw std::logic_error("not an export: " + object->name.toString());
    }
    // Saves the package as <name>.v in the sandbox and makes it known under its name.
    std::filesystem::path install() {
        installScriptRecordWriter(writer);
        std::filesystem::path path = sandboxDir() / (writer.packageName().toString() + ".v");
        std::string error;
        if (!writer.save(path, &error)) throw std::runtime_error(error);
        objects::setPackagePath(writer.packageName(), path);
        return path;
    }

    TypeBuilder types;
    PackageWriter writer;

private:
    void giveTypeClass(UObject& object) {
        const char* typeClass = typeClassName(object);
        if (object.objectClass || !typeClass || dynamic_cast<UClass*>(&object)) return;
        if (objects::registry().coreObjectClass) {
            object.objectClass = objects::findOrCreateIntrinsicClass(Name(typeClass));
            return;
        }
        object.objectClass = standIn(typeClass);
    }
    // A class of that name in this package, itself of the class named Class,
    // so that its import reads (Core, Class, Core, <name>).
    UClass* standIn(const std::string& className) {
        UClass*& made = standIns_[className];
        if (!made) {
            made = types.cls(className).get();
            made->objectClass = className == "Class" ? made : standIn("Class");
        }
        return made;
    }

    std::map<std::string, UClass*> standIns_;
};

// Core whose Object class holds the script properties Name (a name), Class
// and Outer (object references) and ObjectFlags (an int), saved by the
// package writer. A test may declare more fields in Object and give it
// defaults before it installs the package.
struct ScriptCore {
    WrittenPackage package{"Core"};
    TypeBuilder& types = package.types;
    UClass* object;
    UProperty *name, *cls, *outer, *flags;

    // The Object class may be spelled otherwise (names ignore case).
    explicit ScriptCore(const std::string& objectSpelling = "Object") {
        auto builder = types.cls(objectSpelling);
        object = builder.get();
        name = builder.prop(PropertyType::NameProperty, "Name").last();
        cls = builder.prop(PropertyType::ObjectProperty, "Class", {.propertyClass = object}).last();
        outer = builder.prop(PropertyType::ObjectProperty, "Outer", {.propertyClass = object}).last();
        flags = builder.prop(PropertyType::IntProperty, "ObjectFlags").last();
    }

    void install() {
        package.add(object);
        package.install();
    }
};

// A script package of raw records (tests/support/record_encoder.h), for
// what the package writer cannot save: damaged packages (references to
// objects of the wrong kind, cycles, code that does not convert) and
// packages written before Core is booted that import from other packages.
// Core's type classes (Function, State, IntProperty ...) are imported by
// name, as the game's packages do. Exports are declared first, so that
// records can refer to any of them, then each gets its record.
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

} // namespace vc::test
