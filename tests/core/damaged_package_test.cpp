#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/linker.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/core/writer.h"
#include "tests/core/script_package.h"
#include "tests/support/error_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// Packages whose layouts, tags and outer chains the loader must refuse or
// read safely. They are built so that they load without Core: their type
// classes are imported from the package itself, which lacks them, so the
// linker takes the intrinsic classes; the whole-package fuzz target loads the
// same bytes under its own package name (KELVOX_SEED_DIR keeps them as seeds).
namespace vc {
namespace {

using test::ClassRecord;
using test::errorText;
using test::FunctionRecord;
using test::PropertyRecord;
using test::ScriptPackage;
using test::StructRecord;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using PT = PropertyType;
using Bytes = std::vector<uint8_t>;

// What the rows set in property records.
struct Fields {
    int32_t next = 0;
    int32_t arrayDim = 1;
    int32_t structType = 0;
    int32_t inner = 0;
    int32_t fixedCount = 0;
};

StructRecord structWith(int32_t children, int32_t super = 0) {
    StructRecord record;
    record.children = children;
    record.superField = super;
    return record;
}

ClassRecord classWith(int32_t children) {
    ClassRecord record;
    record.children = children;
    return record;
}

struct Loadable : ScriptPackage {
    explicit Loadable(const std::string& packageName) { corePackage = importPackage(packageName); }

    int32_t property(PT type, const std::string& objectName, int32_t outer, const Fields& fields = {}) {
        int32_t index = declareProperty(type, objectName, outer);
        PropertyRecord record;
        record.type = type;
        record.next = fields.next;
        record.arrayDim = fields.arrayDim;
        record.structType = fields.structType;
        record.inner = fields.inner;
        record.fixedCount = fields.fixedCount;
        records.emplace_back(index, record);
        return index;
    }
    // Sets the records of the properties declared so far, once every export
    // they refer to exists.
    void finish() {
        for (const auto& [index, record] : records)
            setRecord(index, record);
    }

    // Tagged values, each ending with the None tag.
    Bytes textTag(const std::string& property, const std::string& text) {
        Writer value;
        value.writeString(text);
        return tag(property, 0x5D, {}, value.bytes());
    }
    Bytes structTag(const std::string& property, const std::string& structName, const Bytes& value) {
        Writer structNameIndex;
        structNameIndex.writeCompactIndex(name(structName));
        return tag(property, 0x5A, structNameIndex.bytes(), value);
    }
    Bytes tag(const std::string& property, uint8_t info, const Bytes& afterInfo, const Bytes& value) {
        Writer out;
        out.writeCompactIndex(name(property));
        out.writeU8(info); // size code 5: one size byte
        out.writeBytes(afterInfo.data(), afterInfo.size());
        out.writeU8(uint8_t(value.size()));
        out.writeBytes(value.data(), value.size());
        out.writeCompactIndex(0);
        return out.bytes();
    }

    std::vector<std::pair<int32_t, PropertyRecord>> records;
};

using Build = std::function<void(Loadable&)>;

// Without a name the package is too large a seed.
void keepSeed(const Build& build, const std::string& seedName) {
    const char* directory = std::getenv("KELVOX_SEED_DIR");
    if (!directory || seedName.empty()) return;
    Loadable seed("FuzzPackage");
    build(seed);
    Bytes bytes = seed.assembler.build();
    std::ofstream(std::filesystem::path(directory) / seedName, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Installs package P made by `build` and loads every export as the fuzz
// target does; returns what failed (load problems and thrown errors).
struct LoadedPackage {
    Linker* linker = nullptr;
    std::vector<std::string> problems;

    bool mentions(const std::string& text) const {
        return std::any_of(problems.begin(), problems.end(),
                           [&](const std::string& p) { return p.find(text) != std::string::npos; });
    }
    template <typename T> T* at(int32_t index) const { return dynamic_cast<T*>(linker->objectAt(index)); }
};

LoadedPackage loadAll(const Build& build, const std::string& seedName) {
    keepSeed(build, seedName);
    Loadable p("P");
    build(p);
    p.install("P");
    LoadedPackage loaded;
    loaded.linker = objects::loadPackageLinker(Name("P"));
    if (!loaded.linker) throw std::logic_error("package P does not open");
    CaptureStderr();
    for (int32_t i = 1; i <= int32_t(p.assembler.exports.size()); ++i) {
        try {
            if (UObject* object = loaded.linker->objectAt(i)) objects::ensureLoaded(object);
        } catch (const std::exception& error) {
            loaded.problems.push_back(error.what());
        }
    }
    objects::flushLoadQueue();
    GetCapturedStderr();
    auto& recorded = objects::loadProblems();
    loaded.problems.insert(loaded.problems.end(), recorded.begin(), recorded.end());
    recorded.clear();
    return loaded;
}

void unload() {
    objects::detachLinker(Name("P"));
    objects::erasePackageObjects(Name("P"));
}

// Gadget { string T; S F[2]; }  struct S { int X, Y; }, and one Gadget G1
// whose T is stored: F is a fixed array whose inner struct property the
// class's layout meets before the inner property is loaded.
void fixedArrayOfStructs(Loadable& p) {
    int32_t gadget = p.declareClass("Gadget");
    int32_t s = p.declare("Struct", "S", gadget);
    int32_t x = p.property(PT::IntProperty, "X", s);
    int32_t y = p.property(PT::IntProperty, "Y", s);
    int32_t t = p.property(PT::StrProperty, "T", gadget);
    int32_t f = p.property(PT::FixedArrayProperty, "F", gadget);
    int32_t inner = p.property(PT::StructProperty, "Inner", f, {.structType = s});
    p.records[0].second.next = y;
    p.records[2].second.next = f;
    p.records[3].second.inner = inner;
    p.records[3].second.fixedCount = 2;
    p.exportObject("G1", gadget, 0, 0, p.textTag("T", "a text longer than the short-string buffer"));
    p.finish();
    p.setRecord(s, structWith(x));
    p.setRecord(gadget, classWith(t));
}

TEST(DamagedPackage, AFixedArrayOfStructsIsSizedFromItsLoadedStruct) {
    LoadedPackage loaded = loadAll(fixedArrayOfStructs, "fixed-array-of-structs");
    EXPECT_TRUE(loaded.problems.empty()) << loaded.problems.front();
    auto* gadget = loaded.at<UClass>(1);
    ASSERT_NE(gadget, nullptr);
    UProperty* f = gadget->findProperty(Name("F"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->elementSize(), 16);
    EXPECT_EQ(gadget->size, 48);
    EXPECT_EQ(gadget->nonTrivialProperties.size(), 1u);

    UObject* made = objects::constructObject(gadget, loaded.linker->packageObject, Name("Made"), 0);
    ASSERT_NE(made, nullptr);
    int32_t lastY = 7; // F[1].Y
    std::memcpy(made->values + f->offset + 12, &lastY, sizeof lastY);
    UObject* g1 = objects::findObject("P.G1", gadget);
    ASSERT_NE(g1, nullptr);
    gadget->copyValues(g1->values, made->values);
    EXPECT_EQ(std::memcmp(g1->values + f->offset + 12, &lastY, sizeof lastY), 0);
    unload();
}

// Every row: a class Gadget whose layout cannot be made, with an instance
// G1 whose text T is stored. The layout fails as a whole, and every later
// link fails with the same error.
TEST(DamagedPackage, LayoutsThatCannotBeMadeFailTheLoadAndStayFailed) {
    struct Row {
        const char* seed;
        std::function<void(Loadable&, int32_t gadget)> build;
        std::string error;
    } rows[] = {
        {"element-type-loop",
         [](Loadable& p, int32_t gadget) {
             // F's inner is F2, whose inner is F.
             int32_t f = p.property(PT::FixedArrayProperty, "F", gadget, {.fixedCount = 2});
             int32_t f2 = p.property(PT::FixedArrayProperty, "F2", f, {.inner = f, .fixedCount = 2});
             p.records[0].second.next = f;
             p.records[1].second.inner = f2;
         },
         "circular element type in P.Gadget"},
        {"nested-block-too-large",
         [](Loadable& p, int32_t gadget) {
             int32_t big = p.declare("Struct", "Big", gadget);
             int32_t many = p.property(PT::IntProperty, "Many", big, {.arrayDim = 300000});
             p.setRecord(big, structWith(many));
             p.records[0].second.next = p.property(PT::StructProperty, "B", gadget, {.structType = big});
         },
         "value block too large in P.Gadget.Big"},
        {"arrayed-struct-of-no-type",
         [](Loadable& p, int32_t gadget) {
             // A struct property whose type is missing has elements of no size.
             p.records[0].second.next = p.property(PT::StructProperty, "V", gadget, {.arrayDim = 0x4E000001});
         },
         "too many values in P.Gadget"},
        {"empty-structs-nested",
         [](Loadable& p, int32_t gadget) {
             // S {}  U { S A[1024]; }  Gadget { U B[1100]; }: 1.1 M values in no bytes.
             int32_t s = p.declare("Struct", "S", gadget);
             p.setRecord(s, structWith(0));
             int32_t u = p.declare("Struct", "U", gadget);
             p.setRecord(
                 u, structWith(p.property(PT::StructProperty, "A", u, {.arrayDim = 1024, .structType = s})));
             p.records[0].second.next =
                 p.property(PT::StructProperty, "B", gadget, {.arrayDim = 1100, .structType = u});
         },
         "too many values in P.Gadget"},
        {"struct-holding-itself",
         [](Loadable& p, int32_t gadget) {
             int32_t s = p.declare("Struct", "S", gadget);
             int32_t self = p.property(PT::StructProperty, "Self", s, {.structType = s});
             int32_t text = p.property(PT::StrProperty, "Text", s, {.next = self});
             p.setRecord(s, structWith(text));
             p.records[0].second.next = p.property(PT::StructProperty, "V", gadget, {.structType = s});
         },
         "circular struct in P.Gadget.S"},
        {"structs-holding-each-other",
         [](Loadable& p, int32_t gadget) {
             int32_t s = p.declare("Struct", "S", gadget);
             int32_t u = p.declare("Struct", "U", gadget);
             p.setRecord(s, structWith(p.property(PT::StructProperty, "Inner", s, {.structType = u})));
             p.setRecord(u, structWith(p.property(PT::StructProperty, "Back", u, {.structType = s})));
             p.records[0].second.next = p.property(PT::StructProperty, "V", gadget, {.structType = s});
         },
         "circular struct in P.Gadget.S"},
        {"struct-fields-loop",
         [](Loadable& p, int32_t gadget) {
             int32_t s = p.declare("Struct", "S", gadget);
             int32_t x = p.property(PT::IntProperty, "X", s);
             p.records.back().second.next = x;
             p.setRecord(s, structWith(x));
             p.records[0].second.next = p.property(PT::StructProperty, "V", gadget, {.structType = s});
         },
         "circular field chain in P.Gadget.S"},
        {"super-struct-fields-loop",
         [](Loadable& p, int32_t gadget) {
             int32_t s = p.declare("Struct", "S", gadget);
             int32_t x = p.property(PT::IntProperty, "X", s);
             int32_t y = p.property(PT::IntProperty, "Y", s);
             p.records[1].second.next = y;
             p.records[2].second.next = x;
             p.setRecord(s, structWith(x));
             int32_t derived = p.declare("Struct", "Derived", gadget);
             p.setRecord(derived, structWith(0, s));
             p.records[0].second.next = p.property(PT::StructProperty, "V", gadget, {.structType = derived});
         },
         "circular field chain in P.Gadget.S"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.seed);
        Build build = [&row](Loadable& p) {
            int32_t gadget = p.declareClass("Gadget");
            int32_t t = p.property(PT::StrProperty, "T", gadget);
            row.build(p, gadget);
            p.exportObject("G1", gadget, 0, 0, p.textTag("T", "a text longer than the short-string buffer"));
            p.finish();
            p.setRecord(gadget, classWith(t));
        };
        LoadedPackage loaded = loadAll(build, row.seed);
        EXPECT_TRUE(loaded.mentions(row.error)) << ::testing::PrintToString(loaded.problems);
        auto* gadget = loaded.at<UClass>(1);
        ASSERT_NE(gadget, nullptr);
        EXPECT_FALSE(gadget->linked);
        EXPECT_EQ(gadget->defaultObject, nullptr);
        EXPECT_TRUE(gadget->properties.empty());
        EXPECT_EQ(errorText([&] { gadget->ensureLinked(); }), row.error);
        EXPECT_EQ(errorText([&] { objects::constructObject(gadget, nullptr, Name("Made"), 0); }), row.error);
        objects::loadProblems().clear();
        unload();
    }
}

// A struct tag read member by member into a scratch block of the struct's
// size: members must lie inside that block.
TEST(DamagedPackage, StructTagsWriteOnlyInsideTheirValue) {
    struct Row {
        const char* seed;
        // Declares V (and what it needs) after T; returns the struct name of V's tag.
        std::function<std::string(Loadable&, int32_t gadget)> build;
    } rows[] = {
        {"struct-type-is-a-function",
         [](Loadable& p, int32_t gadget) {
             // V's type is a function whose super function has a member of its own.
             int32_t base = p.declare("Function", "Base", gadget);
             int32_t member = p.property(PT::IntProperty, "Member", base);
             int32_t derived = p.declare("Function", "Derived", gadget);
             FunctionRecord function;
             function.children = member;
             p.setRecord(base, function);
             function = {};
             function.superField = base;
             p.setRecord(derived, function);
             p.records[0].second.next = p.property(PT::StructProperty, "V", gadget, {.structType = derived});
             return std::string("Derived");
         }},
        {"member-laid-out-elsewhere",
         [](Loadable& p, int32_t gadget) {
             // X ends the fields of both S and Wide, which lays it out at 100.
             int32_t s = p.declare("Struct", "S", gadget);
             int32_t wide = p.declare("Struct", "Wide", gadget);
             int32_t x = p.property(PT::IntProperty, "X", s);
             int32_t pad = p.property(PT::ByteProperty, "Pad", wide, {.next = x, .arrayDim = 100});
             p.setRecord(s, structWith(x));
             p.setRecord(wide, structWith(pad));
             int32_t w = p.property(PT::StructProperty, "W", gadget, {.structType = wide});
             p.records[0].second.next =
                 p.property(PT::StructProperty, "V", gadget, {.next = w, .structType = s});
             return std::string("S");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.seed);
        Build build = [&row](Loadable& p) {
            int32_t gadget = p.declareClass("Gadget");
            int32_t t = p.property(PT::StrProperty, "T", gadget);
            std::string structName = row.build(p, gadget);
            p.exportObject("G1", gadget, 0, 0, p.structTag("V", structName, {1, 2, 3, 4}));
            p.finish();
            p.setRecord(gadget, classWith(t));
        };
        LoadedPackage loaded = loadAll(build, row.seed);
        EXPECT_TRUE(loaded.problems.empty()) << loaded.problems.front();
        UObject* g1 = objects::findObject("P.G1", nullptr);
        ASSERT_NE(g1, nullptr);
        ASSERT_NE(g1->values, nullptr);
        UProperty* v = g1->objectClass->findProperty(Name("V"));
        ASSERT_NE(v, nullptr);
        const Bytes stored(g1->values + v->offset, g1->values + v->offset + v->elementSize());
        EXPECT_EQ(stored, Bytes(size_t(v->elementSize()), 0)) << "a member outside the value is not read";
        unload();
    }
}

// Empty {} declared in `outer`, and a property Many of `owner` holding 768 Ki
// of them: values that take no bytes.
int32_t manyEmptyStructs(Loadable& p, int32_t outer, int32_t owner) {
    int32_t empty = p.declare("Struct", "Empty", outer);
    p.setRecord(empty, structWith(0));
    return p.property(PT::StructProperty, "Many", owner, {.arrayDim = 786432, .structType = empty});
}

// Each struct tag is read into a scratch block of its struct: a struct of
// many values costs its count per tag, so the tags draw on the budget too.
TEST(DamagedPackage, StructTagsOfManyValuesCountAgainstThePackageBudget) {
    Build build = [](Loadable& p) {
        int32_t gadget = p.declareClass("Gadget");
        int32_t w = p.declare("Struct", "W", gadget);
        int32_t a = manyEmptyStructs(p, gadget, w);
        int32_t v = p.property(PT::StructProperty, "V", gadget, {.structType = w});
        Bytes tags;
        for (int i = 0; i < 60; ++i) {
            Bytes tag = p.structTag("V", "W", {});
            tags.insert(tags.end(), tag.begin(), tag.end() - 1); // without its None
        }
        tags.push_back(0);
        p.exportObject("G1", gadget, 0, 0, tags);
        p.finish();
        p.setRecord(w, structWith(a));
        p.setRecord(gadget, classWith(v));
    };
    LoadedPackage loaded = loadAll(build, "");
    EXPECT_TRUE(loaded.problems.empty()) << loaded.problems.front();
    // A refused tag is skipped quietly; the charges show where reading stopped.
    int64_t budget = (int64_t(32) << 20) + 64 * int64_t(loaded.linker->packageFile().bytes().size());
    EXPECT_GT(loaded.linker->valueBytes, budget - 786432);
    EXPECT_LE(loaded.linker->valueBytes, budget);
    unload();
}

// Exports each inside the next; creating the innermost would first create
// every outer, nested as deep on the stack.
void outerChain(Loadable& p, int32_t length) {
    int32_t gadget = p.declareClass("Gadget");
    for (int32_t i = 0; i < length; ++i)
        p.exportObject("N", gadget, i + 1 < length ? gadget + i + 2 : 0);
}

TEST(DamagedPackage, ADeepOuterChainIsRefusedInsteadOfOverflowingTheStack) {
    keepSeed([](Loadable& p) { outerChain(p, 300); }, "outer-chain");
    Loadable p("P");
    constexpr int32_t kLength = 100000;
    outerChain(p, kLength);
    p.install("P");
    Linker* linker = objects::loadPackageLinker(Name("P"));
    ASSERT_NE(linker, nullptr);
    const int32_t outermost = kLength + 1;
    EXPECT_EQ(errorText([&] { linker->objectAt(2); }), "outer chain too deep in P");
    EXPECT_EQ(errorText([&] { linker->objectAt(outermost - 257); }), "outer chain too deep in P");
    UObject* deepest = linker->objectAt(outermost - 256);
    ASSERT_NE(deepest, nullptr);
    const std::string path = deepest->pathName();
    EXPECT_EQ(std::count(path.begin(), path.end(), '.'), 257);
    unload();
}

constexpr int32_t kInstances = 60;

// kInstances instances, from export `first` on, of a class whose blocks cost
// 768 Ki each: 32 MiB and 64 bytes per byte of the file, the class defaults
// included, give blocks to 31..42 of them; the rest fail with the message.
void expectOnlySomeInstancesGetBlocks(const LoadedPackage& loaded, int32_t first) {
    EXPECT_TRUE(loaded.mentions("too much value data for the size of P"));
    int withValues = 0;
    for (int32_t i = 0; i < kInstances; ++i)
        if (UObject* object = loaded.linker->objectAt(first + i); object && object->values) ++withValues;
    EXPECT_GT(withValues, 30);
    EXPECT_LT(withValues, 43);
}

// A class near the value-block cap and many instances of it in a small file.
TEST(DamagedPackage, ValueBlocksStayInProportionToThePackage) {
    Build build = [](Loadable& p) {
        int32_t big = p.declareClass("Big");
        int32_t many = p.property(PT::IntProperty, "Many", big, {.arrayDim = 196608}); // 768 KiB
        int32_t huge = p.declareClass("Huge");
        int32_t more = p.property(PT::IntProperty, "More", huge, {.arrayDim = 300000});
        p.finish();
        p.setRecord(big, classWith(many));
        p.setRecord(huge, classWith(more));
        p.exportObject("H", huge);
        for (int32_t i = 0; i < kInstances; ++i)
            p.exportObject("B", big);
    };
    LoadedPackage loaded = loadAll(build, "");
    EXPECT_TRUE(loaded.mentions("value block too large in P.Huge"));
    expectOnlySomeInstancesGetBlocks(loaded, 6);
    unload();
}

// Values of no size cost copies all the same: each block counts its values
// against the budget where they outnumber its bytes.
TEST(DamagedPackage, ValuesOfNoSizeCountAgainstThePackageBudget) {
    Build build = [](Loadable& p) {
        int32_t hollow = p.declareClass("Hollow");
        // Beside a text, so that copies go value by value.
        int32_t many = manyEmptyStructs(p, hollow, hollow);
        int32_t text = p.property(PT::StrProperty, "T", hollow, {.next = many});
        p.finish();
        p.setRecord(hollow, classWith(text));
        for (int32_t i = 0; i < kInstances; ++i)
            p.exportObject("N", hollow);
    };
    LoadedPackage loaded = loadAll(build, "");
    auto* hollow = loaded.at<UClass>(1);
    ASSERT_NE(hollow, nullptr);
    EXPECT_EQ(hollow->size, 32);
    EXPECT_EQ(hollow->valueCount, 786433);
    expectOnlySomeInstancesGetBlocks(loaded, 5);
    unload();
}

} // namespace
} // namespace vc
