#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/function.h"
#include "engine/core/linker.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/core/text_buffer.h"
#include "tests/core/script_package.h"
#include "tests/support/bytecode_assembler.h"

#include <gtest/gtest.h>

#include <cstring>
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
using test::StateRecord;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using Op = vm::Opcode;
using Bytes = std::vector<uint8_t>;

// Package P holds the class Gadget (from Core's Object); tests declare its
// members, give them records, install P and load the members one by one.
struct GadgetPackage {
    ScriptPackage p;
    int32_t object;
    int32_t gadget;
    Linker* linker = nullptr;

    GadgetPackage() {
        ScriptCore core;
        core.install();
        objects::bootCore();
        object = p.coreClass("Object");
        gadget = p.declareClass("Gadget", object);
        ClassRecord record;
        record.superField = object;
        p.setRecord(gadget, record);
    }
    void install() {
        p.install("P");
        linker = objects::loadPackageLinker(Name("P"));
    }
    // The member's object, loaded.
    template <typename T> T* load(int32_t index) {
        UObject* object = linker->objectAt(index);
        objects::ensureLoaded(object);
        return dynamic_cast<T*>(object);
    }
};

TEST(ScriptRecords, FunctionReplicationOffsetFollowsOnlyWithFlag40) {
    GadgetPackage g;
    struct Row {
        uint32_t flags;
        uint16_t expectedOffset;
    } rows[] = {{0x400, 0}, {0x440, 0x1234}, {0x40, 0x1234}, {0x24, 0}};
    std::vector<int32_t> exports;
    for (const Row& row : rows) {
        int32_t index = g.p.declare("Function", "F" + std::to_string(exports.size()), g.gadget);
        FunctionRecord record;
        record.nativeIndex = 300;
        record.operatorPrecedence = 16;
        record.functionFlags = row.flags;
        record.replicationOffset = 0x1234;
        g.p.setRecord(index, record);
        exports.push_back(index);
    }
    g.install();
    for (size_t i = 0; i < exports.size(); ++i) {
        SCOPED_TRACE(i);
        auto* function = g.load<UFunction>(exports[i]);
        ASSERT_NE(function, nullptr);
        EXPECT_EQ(function->nativeIndex, 300);
        EXPECT_EQ(function->operatorPrecedence, 16);
        EXPECT_EQ(function->functionFlags, rows[i].flags);
        EXPECT_EQ(function->replicationOffset, rows[i].expectedOffset);
    }
    // Each record was read to its last byte and no further.
    EXPECT_EQ(objects::loadProblems(), std::vector<std::string>{});
}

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
    std::vector<int32_t> exports;
    for (const Row& row : rows) {
        int32_t index =
            g.p.declareProperty(PropertyType::ObjectProperty, "P" + std::to_string(exports.size()), g.gadget);
        PropertyRecord record;
        record.type = PropertyType::ObjectProperty;
        record.arrayDim = row.arrayDim;
        record.flags = row.flags;
        record.category = g.p.name("Display");
        record.replicationOffset = 0x0102;
        record.propertyClass = g.gadget;
        g.p.setRecord(index, record);
        exports.push_back(index);
    }
    g.install();
    for (size_t i = 0; i < exports.size(); ++i) {
        SCOPED_TRACE(i);
        auto* property = g.load<UProperty>(exports[i]);
        ASSERT_NE(property, nullptr);
        EXPECT_EQ(property->arrayDim, rows[i].expectedDim);
        EXPECT_EQ(property->propertyFlags, rows[i].flags);
        EXPECT_EQ(property->replicationOffset, rows[i].expectedOffset);
        EXPECT_EQ(property->category, Name("Display"));
        // The type parameter is read after the offset.
        EXPECT_EQ(property->propertyClass, g.linker->objectAt(g.gadget));
    }
    EXPECT_EQ(objects::loadProblems(), std::vector<std::string>{});
}

TEST(ScriptRecords, PropertyTypeParametersOfEachKind) {
    GadgetPackage g;
    int32_t e = g.p.declare("Enum", "E", g.gadget);
    int32_t s = g.p.declare("Struct", "S", g.gadget);
    int32_t inner = g.p.declareProperty(PropertyType::IntProperty, "Inner", g.gadget);
    int32_t value = g.p.declareProperty(PropertyType::FloatProperty, "Value", g.gadget);
    int32_t f = g.p.declare("Function", "F", g.gadget);
    g.p.setRecord(e, test::EnumRecord{});
    g.p.setRecord(s, test::StructRecord{});
    g.p.setRecord(inner, PropertyRecord{});
    g.p.setRecord(value, PropertyRecord{.type = PropertyType::FloatProperty});
    g.p.setRecord(f, FunctionRecord{});

    using enum PropertyType;
    PropertyRecord rows[] = {
        {.type = ByteProperty, .enumType = e},
        {.type = ObjectProperty, .propertyClass = g.gadget},
        {.type = ClassProperty, .propertyClass = g.gadget, .metaClass = g.object},
        {.type = StructProperty, .structType = s},
        {.type = ArrayProperty, .inner = inner},
        {.type = MapProperty, .inner = inner, .valueProperty = value},
        {.type = FixedArrayProperty, .inner = inner, .fixedCount = 5},
        {.type = BoolProperty},
        {.type = StrProperty},
        // References to objects of the wrong kind are kept as null.
        {.type = ObjectProperty, .propertyClass = f},
        {.type = StructProperty, .structType = inner},
        {.type = ArrayProperty, .inner = s},
    };
    std::vector<int32_t> exports;
    for (const PropertyRecord& row : rows) {
        int32_t index = g.p.declareProperty(row.type, "P" + std::to_string(exports.size()), g.gadget);
        g.p.setRecord(index, row);
        exports.push_back(index);
    }
    g.install();
    auto at = [&](int32_t index) { return index ? g.linker->objectAt(index) : nullptr; };
    for (size_t i = 0; i < exports.size(); ++i) {
        SCOPED_TRACE(i);
        const PropertyRecord& row = rows[i];
        auto* p = g.load<UProperty>(exports[i]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->propertyType, row.type);
        bool wrongKind = i >= 9;
        EXPECT_EQ(p->enumType, at(row.enumType));
        EXPECT_EQ(p->propertyClass, wrongKind ? nullptr : at(row.propertyClass));
        EXPECT_EQ(p->metaClass, at(row.metaClass));
        EXPECT_EQ(p->structType, wrongKind ? nullptr : at(row.structType));
        EXPECT_EQ(p->inner, wrongKind ? nullptr : at(row.inner));
        EXPECT_EQ(p->valueProperty, at(row.valueProperty));
        EXPECT_EQ(p->fixedCount, row.fixedCount);
    }
    EXPECT_EQ(objects::loadProblems(), std::vector<std::string>{});
}

// The class record of a class with two dependencies, in package `package`.
void installDependentClass(const std::string& package) {
    ScriptPackage p;
    int32_t object = p.coreClass("Object");
    int32_t other = p.declareClass("Other", object);
    int32_t cls = p.declareClass("Dependent", object);
    ClassRecord record;
    record.superField = object;
    record.classFlags = 0x404;
    record.classGuid = {1, 2, 3, 0xFFFFFFFF};
    record.dependencies = {{other, 1, 0xDEADBEEF}, {object, 0, 0x12345678}};
    record.packageImports = {p.name("Core"), p.name("Engine")};
    record.withinClass = other;
    record.configName = p.name("System");
    ClassRecord plain;
    plain.superField = object;
    p.setRecord(other, plain);
    p.setRecord(cls, record);
    p.install(package);
}

TEST(ScriptRecords, ClassRecordAndDependenciesResolvedOnlyInEditorMode) {
    ScriptCore core;
    core.install();
    UClass* object = objects::bootCore();
    installDependentClass("Game");
    installDependentClass("Edit");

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
    int32_t text = g.p.exportObject("Text", g.p.coreClass("TextBuffer"), g.gadget);
    int32_t state = g.p.declare("State", "Idle", g.gadget);
    int32_t e = g.p.declare("Enum", "EColor", g.gadget);
    int32_t none = g.p.declare("Enum", "ENone", g.gadget);
    int32_t c = g.p.declare("Const", "Pi", g.gadget);
    g.p.setRecord(text, test::TextBufferRecord{.position = 5, .top = 9, .text = "class Gadget;"});
    StateRecord stateRecord;
    stateRecord.scriptText = text;
    stateRecord.friendlyName = g.p.name("Idle");
    stateRecord.line = 12;
    stateRecord.textPos = 345;
    stateRecord.probeMask = 0x8000000000000001ull;
    stateRecord.ignoreMask = 0xFFFFFFFF00000000ull;
    stateRecord.labelTableOffset = 0x0203;
    stateRecord.stateFlags = StateFlags::Auto;
    g.p.setRecord(state, stateRecord);
    g.p.setRecord(e, test::EnumRecord{{.next = c}, {g.p.name("Red"), g.p.name("Green"), g.p.name("Red")}});
    // A negative count reads no names.
    Writer negative;
    negative.writeCompactIndex(0); // no tags
    negative.writeCompactIndex(0); // super
    negative.writeCompactIndex(0); // next
    negative.writeCompactIndex(-2);
    g.p.assembler.exports[size_t(none) - 1].data = negative.bytes();
    g.p.setRecord(c, test::ConstRecord{{.superField = 0}, "3.14"});
    g.install();

    auto* buffer = g.load<UTextBuffer>(text);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->text, "class Gadget;");
    auto* idle = g.load<UState>(state);
    ASSERT_NE(idle, nullptr);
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
    EXPECT_EQ(color->names, (std::vector<Name>{Name("Red"), Name("Green"), Name("Red")}));
    EXPECT_EQ(color->next, g.linker->objectAt(c));
    EXPECT_TRUE(g.load<UEnum>(none)->names.empty());
    EXPECT_EQ(g.load<UConst>(c)->value, "3.14");
    EXPECT_EQ(objects::loadProblems(), std::vector<std::string>{});
}

BytecodeAssembler nested(int conversions) {
    BytecodeAssembler a;
    a.op(Op::Return);
    for (int i = 0; i < conversions; ++i)
        a.op(Op::IntToBool);
    a.op(Op::IntZero);
    return a;
}

TEST(ScriptRecords, BytecodeIsReadIntoTheMemoryForm) {
    GadgetPackage g;
    int32_t callee = g.p.declare("Function", "Callee", g.gadget);
    g.p.setRecord(callee, FunctionRecord{});
    int32_t nameIndex = g.p.name("Hello");

    // Call Callee('Hello', None, Gadget); each reference is one byte in the package.
    BytecodeAssembler calls;
    calls.op(Op::FinalCall).ref(callee, 0).op(Op::NameConst).name(nameIndex, 0);
    calls.op(Op::ObjectConst).ref(0, 0).op(Op::ObjectConst).ref(g.gadget, 0).op(Op::EndParms);
    calls.op(Op::Return).op(Op::Nothing);

    struct Row {
        const char* what;
        uint32_t size;
        Bytes code;
        std::string failure;
    } rows[] = {
        {"empty", 0, {}, ""},
        {"references", uint32_t(calls.memory().size()), calls.package(), ""},
        {"size one short", uint32_t(calls.memory().size() - 1), calls.package(),
         "bytecode size mismatch in P.Gadget.F2"},
        {"64 levels", uint32_t(nested(63).memory().size()), nested(63).package(), ""},
        {"65 levels", uint32_t(nested(64).memory().size()), nested(64).package(),
         "bytecode nesting too deep"},
        {"invalid token", 2, {uint8_t(Op::Return), 0x35}, "unknown bytecode token 53"},
    };
    std::vector<int32_t> exports;
    for (const Row& row : rows) {
        int32_t index = g.p.declare("Function", "F" + std::to_string(exports.size()), g.gadget);
        FunctionRecord record;
        record.codeSize = row.size;
        record.code = row.code;
        record.functionFlags = 0x20;
        g.p.setRecord(index, record);
        exports.push_back(index);
    }
    g.install();

    for (size_t i = 0; i < exports.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.what);
        CaptureStderr();
        auto* function = g.load<UFunction>(exports[i]);
        std::string printed = GetCapturedStderr();
        ASSERT_NE(function, nullptr);
        if (row.failure.empty()) {
            EXPECT_EQ(printed, "");
            EXPECT_EQ(function->script.size(), row.size);
            EXPECT_EQ(function->functionFlags, 0x20u);
        } else {
            EXPECT_EQ(printed,
                      "warning: failed loading Function " + function->pathName() + ": " + row.failure + "\n");
        }
    }

    // References became registry indices (0 for none), the name its global index.
    auto* function = g.load<UFunction>(exports[1]);
    auto int32At = [&](size_t offset) {
        int32_t v;
        std::memcpy(&v, function->script.data() + offset, 4);
        return v;
    };
    EXPECT_EQ(int32At(1), int32_t(g.linker->objectAt(callee)->index));
    EXPECT_EQ(uint32_t(int32At(6)), Name("Hello").index());
    EXPECT_EQ(int32At(11), 0);
    EXPECT_EQ(int32At(16), int32_t(g.linker->objectAt(g.gadget)->index));
    EXPECT_EQ(function->script.size(), calls.memory().size());
}

} // namespace
} // namespace vc
