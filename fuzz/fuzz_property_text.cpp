#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/name_table.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/vm/startup.h"
#include "fuzz/tagged_properties_layout.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

// The text form of property values, as ini entries, the game ini's server
// actor words and SetPropertyText hand it over: the first byte picks a
// property of every type (structs and object paths of the sample game data
// included), the rest is imported. Importing never throws; a type that takes
// no text reports false and keeps its value; and the import's value exported,
// imported again and exported gives the same text.
namespace {

using vc::PropertyType;
using vc::UProperty;

using vc::fuzz::declare;

struct Types {
    vc::UEnum mode;
    vc::UStruct inner, where, holder;
    UProperty arrayElement{PropertyType::IntProperty};
    std::vector<UProperty*> picks;

    Types() {
        vc::startEngine(KELVOX_FUZZ_GAME_DATA);
        vc::UClass* object = vc::objects::findClass("Core.Object");
        vc::UClass* actor = vc::objects::findClass("Engine.Actor");
        mode.name = vc::Name("EMode");
        mode.names = {vc::Name("MODE_Idle"), vc::Name("MODE_Busy"), vc::Name("MODE_Gone")};

        inner.name = vc::Name("Inner");
        declare(inner, PropertyType::IntProperty, "A");
        declare(inner, PropertyType::StrProperty, "B");
        inner.link();

        where.name = vc::Name("Where");
        declare(where, PropertyType::FloatProperty, "X");
        declare(where, PropertyType::NameProperty, "Tag");
        declare(where, PropertyType::StrProperty, "Text");
        declare(where, PropertyType::IntProperty, "Count", 2);
        declare(where, PropertyType::ByteProperty, "Mode")->enumType = &mode;
        declare(where, PropertyType::StructProperty, "Nested")->structType = &inner;
        declare(where, PropertyType::ObjectProperty, "Ref")->propertyClass = object;
        declare(where, PropertyType::BoolProperty, "On");
        where.link();

        holder.name = vc::Name("Holder");
        picks = {
            declare(holder, PropertyType::ByteProperty, "Plain"),
            declare(holder, PropertyType::ByteProperty, "Mode"),
            declare(holder, PropertyType::IntProperty, "Count"),
            declare(holder, PropertyType::BoolProperty, "On"),
            declare(holder, PropertyType::FloatProperty, "Speed"),
            declare(holder, PropertyType::NameProperty, "Tag"),
            declare(holder, PropertyType::StrProperty, "Label"),
            declare(holder, PropertyType::StringProperty, "Fixed"),
            declare(holder, PropertyType::ObjectProperty, "Ref"),
            declare(holder, PropertyType::ObjectProperty, "Actor"),
            declare(holder, PropertyType::ClassProperty, "Kind"),
            declare(holder, PropertyType::StructProperty, "Where"),
            declare(holder, PropertyType::ArrayProperty, "List"),
        };
        picks[1]->enumType = &mode;
        picks[8]->propertyClass = object;
        picks[9]->propertyClass = actor;
        picks[10]->propertyClass = vc::objects::classClass();
        picks[10]->metaClass = actor;
        picks[11]->structType = &where;
        picks[12]->inner = &arrayElement;
        holder.link();
    }
};

// A value block of the holder, freed with its texts and arrays.
struct Block {
    const vc::UStruct& layout;
    uint8_t* bytes;
    explicit Block(const vc::UStruct& s) : layout(s), bytes(vc::allocateValueBlock(s.size)) {
        s.initializeValues(bytes);
    }
    ~Block() {
        layout.destroyValues(bytes);
        vc::freeValueBlock(bytes);
    }
};

// Struct text has no escapes: a member text holding a double quote, or a name
// holding a delimiter of the struct grammar, cannot come back whole.
bool exportsWhole(const UProperty& p, const uint8_t* value) {
    if (p.propertyType == PropertyType::StructProperty) {
        for (const UProperty* member : p.structType->properties)
            for (int32_t i = 0; i < member->arrayDim; ++i)
                if (!exportsWhole(*member, value + member->offset + i * member->elementSize())) return false;
        return true;
    }
    const std::string text = p.exportText(value);
    const bool isText = p.propertyType == PropertyType::StrProperty || p.propertyType == PropertyType::StringProperty;
    // Texts are written as they stand and read with one pair of enclosing
    // quotes taken off, so a text that is itself quoted loses its quotes.
    if (isText && text.size() >= 2 && text.front() == '"' && text.back() == '"') return false;
    if (!p.outer || p.outer->name == vc::Name("Holder")) return true;
    if (isText) return text.find('"') == std::string::npos;
    if (p.propertyType == PropertyType::NameProperty) return text.find_first_of("\",()") == std::string::npos;
    return true;
}

std::string importAndExport(const Types& types, const UProperty& p, std::string_view text, bool& whole,
                            bool& accepted) {
    Block block(types.holder);
    uint8_t* value = block.bytes + p.offset;
    const std::vector<uint8_t> before(value, value + p.elementSize());
    try {
        accepted = p.importText(value, text);
    } catch (const std::exception&) {
        __builtin_trap();
    }
    if (!accepted && p.propertyType == PropertyType::ArrayProperty &&
        !std::equal(before.begin(), before.end(), value))
        __builtin_trap();
    whole = exportsWhole(p, value);
    return p.exportText(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Types* types = new Types; // kept: the engine's objects point at nothing of it
    if (size < 1) return 0;
    const UProperty& p = *types->picks[data[0] % types->picks.size()];
    // Names and object paths intern their texts, and the name table only
    // grows: past a million names the run goes on with the other types.
    const bool interns = p.propertyType == PropertyType::NameProperty ||
                         p.propertyType == PropertyType::ObjectProperty ||
                         p.propertyType == PropertyType::ClassProperty ||
                         p.propertyType == PropertyType::StructProperty;
    if (interns && vc::nameTable().size() >= 1'000'000) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    bool whole = false, accepted = false, wholeAgain = false, acceptedAgain = false;
    const std::string first = importAndExport(*types, p, text, whole, accepted);
    const std::string second = importAndExport(*types, p, first, wholeAgain, acceptedAgain);
    if (whole && second != first) __builtin_trap();
    // What was found by its path is found again by the text it exports as.
    if (whole && accepted && !acceptedAgain) __builtin_trap();
    vc::objects::loadProblems().clear();
    return 0;
}
