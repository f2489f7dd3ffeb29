#include "engine/core/script_record_writer.h"

#include "engine/core/class.h"
#include "engine/core/function.h"
#include "engine/core/opcodes.h"
#include "engine/core/package_file.h"
#include "engine/core/package_writer.h"
#include "engine/core/property.h"
#include "engine/core/text_buffer.h"
#include "tests/support/package_assembler.h"
#include "tests/support/sandbox.h"
#include "tests/support/type_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vc {
namespace {

namespace fs = std::filesystem;
using test::hex;
using test::TypeBuilder;
using Op = vm::Opcode;
using PT = PropertyType;

template <typename T> void writerSetValue(UObject* object, const char* property, T value) {
    std::memcpy(object->propertyValue(Name(property), 0), &value, sizeof value);
}

// Memory-form code: tokens and operands as bytes, names as 4-byte global indices.
struct MemoryCode {
    std::vector<uint8_t> bytes;
    MemoryCode& op(Op token) {
        bytes.push_back(uint8_t(token));
        return *this;
    }
    MemoryCode& name(const char* text) {
        uint32_t index = Name(text).index();
        const auto* p = reinterpret_cast<const uint8_t*>(&index);
        bytes.insert(bytes.end(), p, p + 4);
        return *this;
    }
};

// Each record as the loaders read it. Objects named in a record are exports
// added in the order given, so their package indices are 1, 2, 3 ...; names
// are numbered in order of first use after None (0).
TEST(ScriptRecordWriter, WritesEachRecordFieldByField) {
    struct Case {
        const char* what;
        // Makes the exports (in order) and returns the object whose record is written.
        std::function<UObject*(TypeBuilder&, std::vector<UObject*>&)> build;
        const char* record;
    };
    const Case cases[] = {
        {"text buffer: position and top are written as 0",
         [](TypeBuilder& t, std::vector<UObject*>&) { return t.textBuffer("Text", "abc"); },
         "00 00 00 00 00 00 00 00 04 61 62 63 00"},
        {"constant",
         [](TypeBuilder& t, std::vector<UObject*>& exports) {
             UConst* pi = t.constant("Pi", "3.14");
             UConst* e = t.constant("E", "2.7");
             pi->next = e;
             exports = {pi, e};
             return pi;
         },
         "00 02 05 33 2E 31 34 00"},
        {"enumeration",
         [](TypeBuilder& t, std::vector<UObject*>&) {
             return t.enumeration("EColor", {"Red", "Green", "Red"});
         },
         "00 00 03 01 02 01"},
        {"property with replication offset and category",
         [](TypeBuilder& t, std::vector<UObject*>& exports) {
             UClass* a = t.cls("A").get();
             UClass* b = t.cls("B").get();
             exports = {a, b};
             UProperty* p = t.property(PT::ClassProperty, "P",
                                       {.arrayDim = 3, .flags = 0x4020, .propertyClass = a, .metaClass = b});
             p->category = Name("Cat");
             p->replicationOffset = 0x0102;
             return p;
         },
         "00 00 03 00 00 00 20 40 00 00 01 02 01 01 02"},
        {"function with code and replication offset",
         [](TypeBuilder& t, std::vector<UObject*>& exports) {
             UFunction* f = t.function("F").get();
             UTextBuffer* text = t.textBuffer("Text", "");
             UProperty* param = t.declare(f, PT::IntProperty, "Param");
             exports = {text, param};
             f->scriptText = text;
             f->friendlyName = Name("Fire");
             f->line = 12;
             f->textPos = 345;
             f->script = MemoryCode().op(Op::NameConst).name("Hello").op(Op::Return).op(Op::Nothing).bytes;
             f->nativeIndex = 300;
             f->operatorPrecedence = 16;
             f->functionFlags = 0x440;
             f->replicationOffset = 0x1234;
             return f;
         },
         // super, next, text, children, friendly name, line, text position,
         // memory size 7, code with the name as a compact index, native,
         // precedence, flags, replication offset.
         "00 00 01 02 01 0C 00 00 00 59 01 00 00 07 00 00 00 21 02 04 0B 2C 01 10 40 04 00 00 34 12"},
        {"function without flag 0x40 ends after its flags",
         [](TypeBuilder& t, std::vector<UObject*>&) {
             UFunction* f = t.function("F", nullptr, 0x400).get();
             f->replicationOffset = 0x1234;
             return f;
         },
         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 04 00 00"},
        {"state",
         [](TypeBuilder& t, std::vector<UObject*>&) {
             UState* s = t.state("S").get();
             s->probeMask = 0x8000000000000001ull;
             s->ignoreMask = 0xFFFFFFFF00000000ull;
             s->labelTableOffset = 0x0203;
             s->stateFlags = 0x2;
             return s;
         },
         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
         "01 00 00 00 00 00 00 80 00 00 00 00 FF FF FF FF 03 02 02 00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TypeBuilder types("Pkg");
        std::vector<UObject*> exports;
        UObject* object = c.build(types, exports);
        PackageWriter writer(Name("Pkg"));
        for (UObject* e : exports)
            writer.addExport(e, nullptr);
        Writer out;
        writeScriptRecord(writer, object, out);
        EXPECT_EQ(out.bytes(), hex(c.record));
    }
}

// The class record after its state record, ending with the class defaults
// as far as they differ from the superclass's; what the class adds beyond
// the superclass's layout is compared with empty values.
TEST(ScriptRecordWriter, ClassRecordEndsWithDefaultsAgainstTheSuperclass) {
    TypeBuilder types("Pkg");
    UClass* base = types.cls("Base").prop(PT::IntProperty, "Tag").prop(PT::IntProperty, "Other").link();
    UObject* baseDefaults = types.defaultObject(base);
    writerSetValue(baseDefaults, "Tag", 7);
    writerSetValue(baseDefaults, "Other", 1);
    auto derived = types.cls("Derived", base);
    UProperty* count = derived.prop(PT::IntProperty, "Count").last();
    derived.prop(PT::IntProperty, "Zero");
    UClass* cls = derived.link();
    UObject* defaults = types.defaultObject(cls); // Tag 7 and Other 1 from Base
    writerSetValue(defaults, "Other", 2);
    writerSetValue(defaults, "Count", 5);
    cls->classFlags = 0x404;
    cls->classGuid = {1, 2, 3, 0xFFFFFFFF};
    cls->dependencies = {{base, 1, 0xDEADBEEF}, {nullptr, 0, 0x12345678}};
    cls->packageImports = {Name("Core"), Name("Engine")};
    cls->withinClass = base;
    cls->ownConfigName = Name("System");
    cls->labelTableOffset = 0xFFFF;

    PackageWriter writer(Name("Pkg"));
    writer.addExport(base, nullptr);
    writer.addExport(cls, nullptr);
    writer.addExport(count, cls);
    Writer out;
    writeScriptRecord(writer, cls, out);
    EXPECT_EQ(out.bytes(),
              hex("01 00 00 03 00 00 00 00 00 00 00 00 00 00 00 00 00 " // struct: super Base, children Count
                  "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 FF FF 00 00 00 00 " // state
                  "04 04 00 00 01 00 00 00 02 00 00 00 03 00 00 00 FF FF FF FF "       // flags, GUID
                  "02 01 01 00 00 00 EF BE AD DE 00 00 00 00 00 78 56 34 12 "          // dependencies
                  "02 01 02 01 03 "                           // package imports, within, config name
                  "04 22 05 00 00 00 05 22 02 00 00 00 00")); // Count 5, Other 2, None
    std::vector<std::string> names;
    for (Name n : writer.names())
        names.push_back(n.toString());
    EXPECT_EQ(names, (std::vector<std::string>{"None", "Core", "Engine", "System", "Count", "Other"}));

    // A class without a default object stores only the None tag.
    TypeBuilder plain("Pkg");
    UClass* bare = plain.cls("Bare").prop(PT::IntProperty, "Tag").link();
    Writer bareOut;
    writeScriptRecord(writer, bare, bareOut);
    EXPECT_EQ(bareOut.bytes().back(), 0x00);
    EXPECT_EQ(bareOut.size(), 17u + 22u + 20u + 4u + 1u);
}

TEST(ScriptRecordWriter, IsTheNativeWriterOfAPackage) {
    TypeBuilder types("Pkg");
    UClass* cls = types.cls("Thing").link();
    UObject* object = types.instance(cls, "Obj");
    UEnum* e = types.enumeration("E", {"A"});
    PackageWriter writer(Name("Pkg"));
    writer.addExport(cls, nullptr);
    writer.addExport(object, nullptr);
    writer.addExport(e, nullptr);
    installScriptRecordWriter(writer);
    std::string error;
    fs::path path = test::sandboxDir() / "Pkg.v";
    ASSERT_TRUE(writer.save(path, &error)) << error;
    auto file = PackageFile::open(path);
    auto data = [&](int32_t index) {
        const PackageFile::ExportEntry& entry = file->exportAt(index);
        auto bytes = file->bytes().subspan(size_t(entry.serialOffset), size_t(entry.serialSize));
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(data(1).size(), 17u + 22u + 20u + 4u + 1u); // a class record only
    EXPECT_EQ(data(2), hex("00"));                        // a plain object: its tags, no record
    EXPECT_EQ(data(3), hex("00 00 00 01 01"));            // tags, then the enumeration's record

    // Code that ends inside a token fails the save.
    UFunction* broken = types.function("Broken").get();
    broken->script = {uint8_t(Op::IntConst), 1, 2};
    PackageWriter failing(Name("Pkg"));
    failing.addExport(broken, nullptr);
    installScriptRecordWriter(failing);
    EXPECT_FALSE(failing.save(test::sandboxDir() / "Broken.v", &error));
    EXPECT_EQ(error, "bytecode overrun");
}

} // namespace
} // namespace vc
