#pragma once

#include "engine/core/class.h"
#include "engine/core/linker.h"
#include "engine/core/package_file.h"
#include "engine/core/property.h"
#include "engine/core/writer.h"

#include <iterator>
#include <memory>

namespace vc::fuzz {

// The names of the block's package, in table order: the seed corpus writes
// its tags against the same table.
inline const char* const TagNames[] = {"None",  "Count", "Mode",  "Flag",   "Speed", "Tag", "Label", "Fixed",
                                       "Where", "Ref",   "Inner", "Vector", "X",     "Y",   "Z",     "Text"};

// A package with the names above and no imports or exports: every object
// reference in a tag fails to resolve, so nothing outside the block changes.
inline std::unique_ptr<vc::PackageFile> namesOnlyPackage() {
    vc::Writer w;
    w.writeU32(vc::PackageFile::Tag);
    w.writeU16(69);
    w.writeU16(0);
    w.writeU32(0);                   // flags
    w.writeU32(std::size(TagNames)); // name count
    w.writeU32(36);                  // name offset: right after this header part
    for (int i = 0; i < 4; ++i)
        w.writeU32(0); // no exports or imports, at offset 0
    for (const char* name : TagNames) {
        w.writeString(name);
        w.writeU32(0);
    }
    return vc::PackageFile::fromBytes(w.bytes(), "Fuzz.v");
}

inline vc::UProperty* declare(vc::UStruct& owner, PropertyType type, const char* name, int32_t arrayDim = 1) {
    auto* property = new vc::UProperty(type);
    property->name = vc::Name(name);
    property->outer = &owner;
    property->arrayDim = arrayDim;
    vc::UField** tail = &owner.children;
    while (*tail)
        tail = &(*tail)->next;
    *tail = property;
    return property;
}

// The class Thing whose value block the fuzzed tags are read into.
struct Layouts {
    vc::UStruct vector;
    vc::UClass thing;
    std::unique_ptr<vc::Linker> linker;

    Layouts() {
        vector.name = vc::Name("Vector");
        declare(vector, vc::PropertyType::FloatProperty, "X");
        declare(vector, vc::PropertyType::FloatProperty, "Y");
        declare(vector, vc::PropertyType::FloatProperty, "Z");
        declare(vector, vc::PropertyType::StrProperty, "Text");
        vector.link();

        thing.name = vc::Name("Thing");
        declare(thing, vc::PropertyType::IntProperty, "Count", 3);
        declare(thing, vc::PropertyType::ByteProperty, "Mode");
        declare(thing, vc::PropertyType::BoolProperty, "Flag", 2);
        declare(thing, vc::PropertyType::FloatProperty, "Speed");
        declare(thing, vc::PropertyType::NameProperty, "Tag");
        declare(thing, vc::PropertyType::StrProperty, "Label", 2);
        declare(thing, vc::PropertyType::StringProperty, "Fixed");
        declare(thing, vc::PropertyType::StructProperty, "Where", 2)->structType = &vector;
        declare(thing, vc::PropertyType::ObjectProperty, "Ref");
        declare(thing, vc::PropertyType::StructProperty, "Inner"); // no struct
        declare(thing, vc::PropertyType::IntProperty, "Where");    // hides the struct for other tags
        thing.UStruct::link();

        linker = std::make_unique<vc::Linker>(vc::Name("Fuzz"), namesOnlyPackage());
    }
};

} // namespace vc::fuzz
