/*
 * Saves small script packages, loads them back through the linker and compares the loaded objects
 * with the values that went in. Members are built in memory and saved by the package writer, or
 * written as raw records where the test needs references or code that the writer cannot save. Both
 * ways need the same order: install and boot Core, declare the members, install package P, then
 * load single exports by package index. The memory objects and the loaded ones are different
 * objects, so references are compared through the linker. Problems met while loading gather in one
 * list, which tests expect to be empty, or are printed as warnings, which the bytecode test
 * captures.
 */
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/function.h"
#include "engine/core/linker.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/core/state.h"
#include "engine/core/text_buffer.h"
#include "tests/core/script_package.h"
#include "tests/support/bytecode_assembler.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace vc {
namespace {

using test::BytecodeAssembler;
using test::ClassRecord;
using test::FunctionRecord;
using test::PropertyRecord;
using test::ScriptCore;
using test::ScriptPackage;
using test::TypeBuilder;
using test::WrittenPackage;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using Op = vm::Opcode;
using Bytes = std::vector<uint8_t>;

// Looks the export up in the linker, has its record read, and only then casts. The result is null
// when the export's object is not a T, which is why tests assert on it before reading fields.
template <typename T> T* loaded(Linker* linker, int32_t index) {
    UObject* object = linker->objectAt(index);
    objects::ensureLoaded(object);
    return dynamic_cast<T*>(object);
}

// Package P holds the class Gadget (from Core's Object), built in memory and
// saved by the package writer; tests declare its members, install P and load
// the members one by one.
struct GadgetPackage {
    // Declared before types, which is a reference into it.
    WrittenPackage p{"P"};
    TypeBuilder& types = p.types;
    // Core's Object as booted from the sandbox, not the one ScriptCore built in memory. It is no
    // export of P, so p.exportIndex() would throw for it.
    UClass* object;
    UClass* gadget;
    // Null until install() has run, so load() and at() may only be used after that.
    Linker* linker = nullptr;

    // The order matters: Core must be on disk before bootCore() can load it, and Gadget needs the
    // booted Object as its superclass. With Core booted, the type objects saved in P also get
    // Core's own type classes rather than classes made in P.
    GadgetPackage() {
        ScriptCore core;
        core.install();
        object = objects::bootCore();
        gadget = types.cls("Gadget", object).get();
    }
    // Saves Gadget with its members and the other objects given.
    void install(std::initializer_list<UObject*> more = {}) {
        // Adding Gadget walks its field list at this moment, so members must be declared before
        // install(); a later one would have no export index. Objects outside that list, such as a
        // free enumeration, have to come in through `more`.
        p.add(gadget);
        for (UObject* o : more)
            p.add(o);
        // Writes P.v and registers its path under the name P, which the next line relies on to
        // find the file.
        p.install();
        linker = objects::loadPackageLinker(Name("P"));
    }
    // The reloaded object of one built in memory, loaded.
    template <typename T> T* load(const UObject* original) {
        return loaded<T>(linker, p.exportIndex(original));
    }
    // Gives the linker's object for the same export without asking for its record to be loaded.
    // Null stays null, so optional references can be compared without a special case.
    UObject* at(const UObject* original) {
        return original ? linker->objectAt(p.exportIndex(original)) : nullptr;
    }
};

// Package P of raw records, for what no object in memory can produce:
// references to objects of the wrong kind, negative counts, code that does
// not convert. It holds the class Gadget (from Core's Object).
struct RawGadgetPackage {
    ScriptPackage p;
    // Here object and gadget are package indices, not pointers: the first refers to an import, the
    // second to an export.
    int32_t object;
    int32_t gadget;
    Linker* linker = nullptr;

    RawGadgetPackage() {
        ScriptCore core;
        core.install();
        objects::bootCore();
        object = p.coreClass("Object");
        // The superclass is stated in two places: declareClass() puts it in the export entry, and
        // superField below puts it in the class record.
        gadget = p.declareClass("Gadget", object);
        ClassRecord record;
        record.superField = object;
        p.setRecord(gadget, record);
    }
    void install() {
        p.install("P");
        linker = objects::loadPackageLinker(Name("P"));
    }
    // Takes the index returned when the export was declared, so no search by object is needed as
    // in GadgetPackage.
    template <typename T> T* load(int32_t index) { return loaded<T>(linker, index); }
};

// The four functions carry the offset 0x1234 in memory, so an expected 0 shows that the offset was
// left out of the record. 0x440 contains the bit 0x40 and keeps the offset, while 0x24 is 0x20 +
// 0x04 and loses it.
TEST(ScriptRecords, FunctionReplicationOffsetFollowsOnlyWithFlag40) {
    GadgetPackage g;
    struct Row {
        uint32_t flags;
        uint16_t expectedOffset;
    } rows[] = {{0x400, 0}, {0x440, 0x1234}, {0x40, 0x1234}, {0x24, 0}};
    std::vector<UFunction*> functions;
    for (const Row& row : rows) {
        UFunction* f = g.types.function("F" + std::to_string(functions.size()), g.gadget, row.flags).get();
        f->nativeIndex = 300;
        f->operatorPrecedence = 16;
        f->replicationOffset = 0x1234;
        functions.push_back(f);
    }
    g.install();
    for (size_t i = 0; i < functions.size(); ++i) {
        SCOPED_TRACE(i);
        auto* function = g.load<UFunction>(functions[i]);
        ASSERT_NE(function, nullptr);
        EXPECT_EQ(function->nativeIndex, 300);
        EXPECT_EQ(function->operatorPrecedence, 16);
        EXPECT_EQ(function->functionFlags, rows[i].flags);
        EXPECT_EQ(function->replicationOffset, rows[i].expectedOffset);
    }
    // Each record was read to its last byte and no further.
    EXPECT_EQ(objects::loadProblems(), std::vector<std::string>{});
}

// A dimension below 1 loads as 1, so 0 and -3 both give 1 while 7 stays 7. The offset depends on
// flag 0x20 alone: 0x4000 does not bring it in, and 0x4020 does because it contains 0x20.
TEST(ScriptRecords, PropertyArrayDimensionAndReplicationOffset) {
    GadgetPackage g;
    struct Row {
        int32_t arrayDim;
        uint32_t flags;
        int32_t expectedDim;
        uint16_t expectedOffset;
    } rows[] = {
        {0, 0, 1, 0},      {-3, 0, 1, 0},        {1, 0, 1, 0},
        {7, 0x4000, 7, 0}, {2, 0x20, 2, 0x0102}, {1, 0x4020, 1, 0x0102},
    };
    std::vector<UProperty*> properties;
    for (const Row& row : rows) {
        // An object property has a class reference behind the optional offset. Were the offset
        // read when absent, or skipped when present, that reference would be taken from the wrong
        // bytes and the propertyClass check would fail.
        UProperty* p =
            g.types.declare(g.gadget, PropertyType::ObjectProperty, "P" + std::to_string(properties.size()),
                            {.arrayDim = row.arrayDim, .flags = row.flags, .propertyClass = g.gadget});
        p->category = Name("Display");
        p->replicationOffset = 0x0102;
        properties.push_back(p);
    }
    g.install();
    for (size_t i = 0; i < properties.size(); ++i) {
        SCOPED_TRACE(i);
        auto* property = g.load<UProperty>(properties[i]);
        ASSERT_NE(property, nullptr);
        EXPECT_EQ(property->arrayDim, rows[i].expectedDim);
        EXPECT_EQ(property->propertyFlags, rows[i].flags);
        EXPECT_EQ(property->replicationOffset, rows[i].expectedOffset);
        EXPECT_EQ(property->category, Name("Display"));
        // The type parameter is read after the offset.
        EXPECT_EQ(property->propertyClass, g.at(g.gadget));
    }
    EXPECT_EQ(objects::loadProblems(), std::vector<std::string>{});
}

// Fields that a kind does not use are compared too, and must load as null, or for fixedCount as
// the default of the spec.
TEST(ScriptRecords, PropertyTypeParametersOfEachKind) {
    GadgetPackage g;
    UEnum* e = g.types.enumeration("E", {});
    UStruct* s = g.types.structure("S").get();
    UProperty* inner = g.types.property(PropertyType::IntProperty, "Inner");
    UProperty* value = g.types.property(PropertyType::FloatProperty, "Value");

    using enum PropertyType;
    // Runs in parallel with types below: specs[i] belongs to types[i], so a new kind needs an
    // entry at the same position in both. The two empty entries are for BoolProperty and
    // StrProperty, which take no parameter.
    test::PropertySpec specs[] = {
        {.enumType = e},
        {.propertyClass = g.gadget},
        {.propertyClass = g.gadget, .metaClass = g.object},
        {.structType = s},
        {.inner = inner},
        {.inner = inner, .valueProperty = value},
        {.inner = inner, .fixedCount = 5},
        {},
        {},
    };
    PropertyType types[] = {ByteProperty, ObjectProperty,     ClassProperty, StructProperty, ArrayProperty,
                            MapProperty,  FixedArrayProperty, BoolProperty,  StrProperty};
    std::vector<UProperty*> properties;
    for (size_t i = 0; i < std::size(types); ++i)
        properties.push_back(g.types.declare(g.gadget, types[i], "P" + std::to_string(i), specs[i]));
    // These four are not fields of Gadget, so they are exported explicitly; otherwise the
    // properties would refer to objects without an index.
    g.install({e, s, inner, value});
    // Core's Object is imported; the rest are the package's own.
    auto at = [&](UObject* original) { return original == g.object ? original : g.at(original); };
    for (size_t i = 0; i < properties.size(); ++i) {
        SCOPED_TRACE(i);
        const test::PropertySpec& spec = specs[i];
        auto* p = g.load<UProperty>(properties[i]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->propertyType, types[i]);
        EXPECT_EQ(p->enumType, at(spec.enumType));
        EXPECT_EQ(p->propertyClass, at(spec.propertyClass));
        EXPECT_EQ(p->metaClass, at(spec.metaClass));
        EXPECT_EQ(p->structType, at(spec.structType));
        EXPECT_EQ(p->inner, at(spec.inner));
        EXPECT_EQ(p->valueProperty, at(spec.valueProperty));
        EXPECT_EQ(p->fixedCount, spec.fixedCount);
    }
    EXPECT_EQ(objects::loadProblems(), std::vector<std::string>{});
}

// A reference of the wrong kind is dropped without a load problem, and the property itself still
// loads. For example, an ArrayProperty whose inner refers to the Struct S ends up with a null
// inner.
TEST(ScriptRecords, ReferencesToObjectsOfTheWrongKindAreNull) {
    RawGadgetPackage g;
    ScriptPackage& p = g.p;
    int32_t s = p.declare("Struct", "S", g.gadget);
    int32_t inner = p.declareProperty(PropertyType::IntProperty, "Inner", g.gadget);
    int32_t f = p.declare("Function", "F", g.gadget);
    p.setRecord(s, test::StructRecord{});
    p.setRecord(inner, PropertyRecord{});
    p.setRecord(f, FunctionRecord{});
    using enum PropertyType;
    // Only the reference fields vary; the record's other fields keep their defaults.
    struct Row {
        PropertyType type;
        int32_t propertyClass = 0, metaClass = 0, structType = 0, inner = 0, valueProperty = 0, enumType = 0;
    };
    const Row rows[] = {
        {.type = ObjectProperty, .propertyClass = f},
        {.type = ClassProperty, .propertyClass = f, .metaClass = s},
        {.type = StructProperty, .structType = inner},
        {.type = ArrayProperty, .inner = s},
        {.type = MapProperty, .inner = s, .valueProperty = f},
        {.type = ByteProperty, .enumType = s},
    };
    std::vector<int32_t> exports;
    for (const Row& row : rows) {
        PropertyRecord record;
        record.type = row.type;
        record.propertyClass = row.propertyClass;
        record.metaClass = row.metaClass;
        record.structType = row.structType;
        record.inner = row.inner;
        record.valueProperty = row.valueProperty;
        record.enumType = row.enumType;
        int32_t index = p.declareProperty(row.type, "P" + std::to_string(exports.size()), g.gadget);
        p.setRecord(index, record);
        exports.push_back(index);
    }
    // Built by hand because the count must be negative. The bytes go straight into the export,
    // without setRecord(), so the empty tag list has to be written here as well.
    Writer negative;
    negative.writeCompactIndex(0); // no tags
    negative.writeCompactIndex(0); // super
    negative.writeCompactIndex(0); // next
    negative.writeCompactIndex(-2);
    int32_t none = p.declare("Enum", "ENone", g.gadget);
    p.assembler.exports[size_t(none) - 1].data = negative.bytes();
    g.install();

    for (size_t i = 0; i < exports.size(); ++i) {
        SCOPED_TRACE(i);
        auto* property = g.load<UProperty>(exports[i]);
        ASSERT_NE(property, nullptr);
        // The six references are checked for each row, so a bad one must not show up in a
        // neighbouring field either.
        EXPECT_EQ(property->propertyClass, nullptr);
        EXPECT_EQ(property->metaClass, nullptr);
        EXPECT_EQ(property->structType, nullptr);
        EXPECT_EQ(property->inner, nullptr);
        EXPECT_EQ(property->valueProperty, nullptr);
        EXPECT_EQ(property->enumType, nullptr);
    }
    // A negative count reads no names.
    auto* enumeration = g.load<UEnum>(none);
    ASSERT_NE(enumeration, nullptr);
    EXPECT_TRUE(enumeration->names.empty());
    EXPECT_EQ(objects::loadProblems(), std::vector<std::string>{});
}

// The class Dependent with two dependencies, saved in package `package`.
void installDependentClass(const std::string& package, UClass* object) {
    WrittenPackage p(package);
    UClass* other = p.types.cls("Other", object).get();
    UClass* cls = p.types.cls("Dependent", object).get();
    cls->classFlags = 0x404;
    cls->classGuid = {1, 2, 3, 0xFFFFFFFF};
    // One dependency lies in the same package and one is imported from Core, so both ways of
    // resolving a class are covered. Engine, listed below, is stored only as a name: no such
    // package is installed, and the class still loads without a problem.
    cls->dependencies = {{other, 1, 0xDEADBEEF}, {object, 0, 0x12345678}};
    cls->packageImports = {Name("Core"), Name("Engine")};
    cls->withinClass = other;
    cls->ownConfigName = Name("System");
    p.add(other);
    p.add(cls);
    p.install();
}

// Outside editor mode dependencyClass stays null, while deep and the checksum are still read. The
// remaining fields, withinClass among them, come out the same in both modes.
TEST(ScriptRecords, ClassRecordAndDependenciesResolvedOnlyInEditorMode) {
    ScriptCore core;
    core.install();
    UClass* object = objects::bootCore();
    installDependentClass("Game", object);
    installDependentClass("Edit", object);

    // Each mode loads its own package. A class already loaded under the first mode would not show
    // what the second does, so the mode is also set before the class is looked up.
    for (bool editor : {false, true}) {
        SCOPED_TRACE(editor);
        objects::setEditorMode(editor);
        std::string package = editor ? "Edit" : "Game";
        UClass* cls = objects::findClass(package + ".Dependent");
        ASSERT_NE(cls, nullptr);
        UClass* other = objects::findClass(package + ".Other");
        EXPECT_EQ(cls->classFlags, 0x404u);
        EXPECT_EQ(cls->classGuid, (std::array<uint32_t, 4>{1, 2, 3, 0xFFFFFFFF}));
        ASSERT_EQ(cls->dependencies.size(), 2u);
        EXPECT_EQ(cls->dependencies[0].dependencyClass, editor ? other : nullptr);
        EXPECT_EQ(cls->dependencies[0].deep, 1u);
        EXPECT_EQ(cls->dependencies[0].scriptTextCrc, 0xDEADBEEFu);
        EXPECT_EQ(cls->dependencies[1].dependencyClass, editor ? object : nullptr);
        EXPECT_EQ(cls->dependencies[1].deep, 0u);
        EXPECT_EQ(cls->dependencies[1].scriptTextCrc, 0x12345678u);
        EXPECT_EQ(cls->packageImports, (std::vector<Name>{Name("Core"), Name("Engine")}));
        EXPECT_EQ(cls->withinClass, other);
        EXPECT_EQ(cls->ownConfigName, Name("System"));
        EXPECT_EQ(cls->superField, object);
        EXPECT_NE(cls->defaultObject, nullptr);
    }
    EXPECT_EQ(objects::loadProblems(), std::vector<std::string>{});
}

TEST(ScriptRecords, StateEnumConstAndTextBufferRecords) {
    GadgetPackage g;
    UTextBuffer* text = g.types.textBuffer("Text", "class Gadget;", g.gadget);
    UState* state = g.types.state("Idle", g.gadget).get();
    UEnum* e = g.types.enumeration("EColor", {"Red", "Green", "Red"});
    UConst* c = g.types.constant("Pi", "3.14");
    state->scriptText = text;
    state->friendlyName = Name("Idle");
    state->line = 12;
    state->textPos = 345;
    // The masks use bits beyond the low 32: cut to 32 bits they would read 1 and 0, and the checks
    // below would fail.
    state->probeMask = 0x8000000000000001ull;
    state->ignoreMask = 0xFFFFFFFF00000000ull;
    state->labelTableOffset = 0x0203;
    state->stateFlags = StateFlags::Auto;
    // The constant is referred to by the enumeration's next field, so it must be among the exports
    // passed to install().
    e->next = c;
    g.install({text, e, c});

    auto* buffer = g.load<UTextBuffer>(text);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->text, "class Gadget;");
    auto* idle = g.load<UState>(state);
    ASSERT_NE(idle, nullptr);
    // The same object is expected, not an equal copy, since one linker gives one object per
    // export.
    EXPECT_EQ(idle->scriptText, buffer);
    EXPECT_EQ(idle->friendlyName, Name("Idle"));
    EXPECT_EQ(idle->line, 12);
    EXPECT_EQ(idle->textPos, 345);
    EXPECT_EQ(idle->probeMask, 0x8000000000000001ull);
    EXPECT_EQ(idle->ignoreMask, 0xFFFFFFFF00000000ull);
    EXPECT_EQ(idle->labelTableOffset, 0x0203);
    EXPECT_EQ(idle->stateFlags, StateFlags::Auto);
    EXPECT_TRUE(idle->script.empty());
    auto* color = g.load<UEnum>(e);
    ASSERT_NE(color, nullptr);
    // The repeated Red is kept, so a name's position in the list still matches its position in the
    // record.
    EXPECT_EQ(color->names, (std::vector<Name>{Name("Red"), Name("Green"), Name("Red")}));
    EXPECT_EQ(color->next, g.at(c));
    EXPECT_EQ(g.load<UConst>(c)->value, "3.14");
    EXPECT_EQ(objects::loadProblems(), std::vector<std::string>{});
}

// Gives one Return whose operand is a chain of conversions ending in IntZero. With 63 conversions
// that is 65 tokens, and each conversion nests its operand one level deeper.
BytecodeAssembler recordsNested(int conversions) {
    BytecodeAssembler a;
    a.op(Op::Return);
    for (int i = 0; i < conversions; ++i)
        a.op(Op::IntToBool);
    a.op(Op::IntZero);
    return a;
}

// The stored code size counts bytes in the memory form, not in the package, where references are
// shorter. Code that fails to convert leaves a function object behind and prints a warning.
TEST(ScriptRecords, BytecodeIsReadIntoTheMemoryForm) {
    RawGadgetPackage g;
    int32_t callee = g.p.declare("Function", "Callee", g.gadget);
    g.p.setRecord(callee, FunctionRecord{});
    int32_t nameIndex = g.p.name("Hello");

    // Call Callee('Hello', None, Gadget); each reference is one byte in the package.
    BytecodeAssembler calls;
    calls.op(Op::FinalCall).ref(callee, 0).op(Op::NameConst).name(nameIndex, 0);
    calls.op(Op::ObjectConst).ref(0, 0).op(Op::ObjectConst).ref(g.gadget, 0).op(Op::EndParms);
    calls.op(Op::Return).op(Op::Nothing);

    // Row order matters: functions are named F0, F1 and so on by position, and the size mismatch
    // message names F1. The nesting rows sit on both sides of the limit, and the token 0x35 is
    // reported in decimal as 53.
    struct Row {
        const char* what;
        uint32_t size;
        Bytes code;
        std::string failure;
    } rows[] = {
        {"references", uint32_t(calls.memory().size()), calls.package(), ""},
        {"size one short", uint32_t(calls.memory().size() - 1), calls.package(),
         "bytecode size mismatch in P.Gadget.F1"},
        {"64 levels", uint32_t(recordsNested(63).memory().size()), recordsNested(63).package(), ""},
        {"65 levels", uint32_t(recordsNested(64).memory().size()), recordsNested(64).package(),
         "bytecode nesting too deep"},
        {"invalid token", 2, {uint8_t(Op::Return), 0x35}, "unknown bytecode token 53"},
    };
    std::vector<int32_t> exports;
    for (const Row& row : rows) {
        int32_t index = g.p.declare("Function", "F" + std::to_string(exports.size()), g.gadget);
        FunctionRecord record;
        record.codeSize = row.size;
        record.code = row.code;
        // Lacks the bit 0x40, so no replication offset follows. The flags come after the code in
        // the record, so reading them back also shows that reading went on from the right byte.
        record.functionFlags = 0x20;
        g.p.setRecord(index, record);
        exports.push_back(index);
    }
    g.install();

    for (size_t i = 0; i < exports.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.what);
        // Capturing must start before the load, since the warning is printed while the record is
        // read.
        CaptureStderr();
        auto* function = g.load<UFunction>(exports[i]);
        std::string printed = GetCapturedStderr();
        ASSERT_NE(function, nullptr);
        if (row.failure.empty()) {
            EXPECT_EQ(printed, "");
            EXPECT_EQ(function->script.size(), row.size);
            EXPECT_EQ(function->functionFlags, 0x20u);
        } else {
            // Compares the whole output, so a second warning for the same function would fail the
            // test too.
            EXPECT_EQ(printed,
                      "warning: failed loading Function " + function->pathName() + ": " + row.failure + "\n");
        }
    }

    // References became registry indices (0 for none), the name its global index.
    auto* function = g.load<UFunction>(exports[0]);
    // Copies the bytes because operands follow one-byte tokens and need not be aligned.
    auto int32At = [&](size_t offset) {
        int32_t v;
        std::memcpy(&v, function->script.data() + offset, 4);
        return v;
    };
    // Each operand in memory takes 4 bytes after its token. FinalCall is at 0 with its reference
    // at 1, NameConst at 5 with the name at 6, and the two ObjectConst at 10 and 15 with
    // references at 11 and 16. EndParms, Return and Nothing follow at 20 to 22, 23 bytes in total.
    EXPECT_EQ(int32At(1), int32_t(g.linker->objectAt(callee)->index));
    EXPECT_EQ(uint32_t(int32At(6)), Name("Hello").index());
    EXPECT_EQ(int32At(11), 0);
    EXPECT_EQ(int32At(16), int32_t(g.linker->objectAt(g.gadget)->index));
    EXPECT_EQ(function->script.size(), calls.memory().size());
}

} // namespace
} // namespace vc
