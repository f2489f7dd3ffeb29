#include "engine/core/class.h"
#include "engine/core/linker.h"
#include "engine/core/property.h"
#include "engine/core/tagged_properties.h"
#include "engine/core/writer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using vc::PropertyType;

const char* const Names[] = {"None",  "Count", "Mode",  "Flag",   "Speed", "Tag", "Label", "Fixed",
                             "Where", "Ref",   "Inner", "Vector", "X",     "Y",   "Z",     "Text"};

// A package with the names above and no imports or exports: every object
// reference in a tag fails to resolve, so nothing outside the block changes.
std::unique_ptr<vc::PackageFile> namesOnlyPackage() {
    vc::Writer w;
    w.writeU32(vc::PackageFile::Tag);
    w.writeU16(69);
    w.writeU16(0);
    w.writeU32(0);                // flags
    w.writeU32(std::size(Names)); // name count
    w.writeU32(36);               // name offset: right after this header part
    for (int i = 0; i < 4; ++i)
        w.writeU32(0); // no exports or imports, at offset 0
    for (const char* name : Names) {
        w.writeString(name);
        w.writeU32(0);
    }
    return vc::PackageFile::fromBytes(w.bytes(), "Fuzz.v");
}

vc::UProperty* declare(vc::UStruct& owner, PropertyType type, const char* name, int32_t arrayDim = 1) {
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

struct Layouts {
    vc::UStruct vector;
    vc::UClass thing;
    std::unique_ptr<vc::Linker> linker;

    Layouts() {
        vector.name = vc::Name("Vector");
        declare(vector, PropertyType::FloatProperty, "X");
        declare(vector, PropertyType::FloatProperty, "Y");
        declare(vector, PropertyType::FloatProperty, "Z");
        declare(vector, PropertyType::StrProperty, "Text");
        vector.link();

        thing.name = vc::Name("Thing");
        declare(thing, PropertyType::IntProperty, "Count", 3);
        declare(thing, PropertyType::ByteProperty, "Mode");
        declare(thing, PropertyType::BoolProperty, "Flag", 2);
        declare(thing, PropertyType::FloatProperty, "Speed");
        declare(thing, PropertyType::NameProperty, "Tag");
        declare(thing, PropertyType::StrProperty, "Label", 2);
        declare(thing, PropertyType::StringProperty, "Fixed");
        declare(thing, PropertyType::StructProperty, "Where", 2)->structType = &vector;
        declare(thing, PropertyType::ObjectProperty, "Ref");
        declare(thing, PropertyType::StructProperty, "Inner"); // no struct
        declare(thing, PropertyType::IntProperty, "Where");    // hides the struct for other tags
        thing.UStruct::link();

        linker = std::make_unique<vc::Linker>(vc::Name("Fuzz"), namesOnlyPackage());
    }
};

} // namespace

// Any bytes read as tags into a block either end at a None tag or fail with
// a runtime error, never reading or writing outside the data or the block.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Layouts* layouts = new Layouts;
    uint8_t* block = vc::allocateValueBlock(layouts->thing.size);
    layouts->thing.initializeValues(block);
    vc::PackageReader reader(data, size);
    try {
        vc::objects::readTaggedProperties(&layouts->thing, block, reader, *layouts->linker);
    } catch (const std::runtime_error&) {
    }
    vc::PackageReader again(data, size);
    try {
        vc::objects::readTaggedProperties(nullptr, nullptr, again, *layouts->linker);
    } catch (const std::runtime_error&) {
    }
    layouts->thing.destroyValues(block);
    vc::freeValueBlock(block);
    return 0;
}
