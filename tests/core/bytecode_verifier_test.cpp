/*
 * Drives the bytecode verifier by building types in memory, writing token code into their
 * functions, states and class bodies, saving them as a package and loading its class A, whose link
 * runs the checks. The first tests are tables of rows: each row edits a fresh set of types, then
 * the load problem is compared with the expected offset, text and path, or with no problem at all.
 * One test calls the verifier directly on a lone function, and the last runs code that A's link
 * does not cover. The native core must be booted before any types are built, and package names
 * must not repeat within the process.
 */
#include "engine/core/bytecode_verifier.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/function.h"
#include "engine/core/linker.h"
#include "engine/core/package_writer.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/core/script_record_writer.h"
#include "engine/core/state.h"
#include "engine/vm/registry.h"
#include "engine/vm/script_call.h"
#include "tests/core/script_package.h"
#include "tests/support/bytecode_assembler.h"
#include "tests/support/sandbox.h"
#include "tests/support/type_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace vc {
namespace {

using test::BytecodeAssembler;
using test::ScriptCore;
using test::TypeBuilder;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using Op = vm::Opcode;
using PT = PropertyType;

constexpr uint32_t kNative = FunctionFlags::Native;
constexpr uint32_t kOut = PropertyFlags::OutParm;

// Core whose Object declares the natives the code below calls by number:
// 146 int Add(int A, int B); 200 iterator AllObjects(class C, out Object O);
// 201 bool AndAnd(bool A, skip bool B); 202 float Scale(float F, optional int N);
// 203 OutInt(out int I).
void bootCoreWithNatives() {
    // Has to come before the declarations, because they refer by number to entries in the table
    // this call sets up.
    vm::registry(); // the VM's native table serves the declarations
    ScriptCore core;
    TypeBuilder& t = core.types;
    // Declares a native on Object under the number that code uses to call it. The parameters are
    // chained on afterwards in call order, since the verifier matches arguments to them by
    // position.
    auto native = [&](const char* name, int number, uint32_t flags = 0) {
        auto f = t.function(name, core.object, kNative | flags);
        f.get()->nativeIndex = uint16_t(number);
        return f;
    };
    native("Add", 146).param(PT::IntProperty, "A").param(PT::IntProperty, "B").ret(PT::IntProperty);
    // The Iterator flag is what makes this function usable in a ForEach and refused elsewhere;
    // rows below test both directions with AllObjects and Add.
    native("AllObjects", 200, FunctionFlags::Iterator)
        .param(PT::ClassProperty, "C", {.propertyClass = core.object, .metaClass = core.object})
        .param(PT::ObjectProperty, "O", {.flags = kOut, .propertyClass = core.object});
    native("AndAnd", 201).param(PT::BoolProperty, "A").param(PT::BoolProperty, "B").ret(PT::BoolProperty);
    native("Scale", 202).param(PT::FloatProperty, "F").param(PT::IntProperty, "N").ret(PT::FloatProperty);
    native("OutInt", 203).param(PT::IntProperty, "I", {.flags = kOut});
    // Installing hands the finished declarations over, so every native has to be declared above
    // this line. Booting then makes Core.Object available, which the Source constructor looks up.
    core.install();
    objects::bootCore();
}

// The types the code is written against, built in a registered package and
// saved as another, whose load links (and so verifies) class A:
//   struct Big { int Words[100]; }  (400 bytes)   struct Small { int X, Y; }
//   struct Named { string S; int N; }
//   class A: int I; byte B; string S; int Arr[3]; Big BigM; Small SmallM, SmallN;
//            Named NamedM; A O; name Nm; float Fl; bool Bo; class<A> C;
//     int F(int P, out string OS) { local int L; }
//     string G(string S, optional int N)
//     H(out string OS)
//     native(210) int Twice(int X)
//     state St
struct Source {
    // Owns the types for as long as a row edits them. The raw pointers below are shortcuts into
    // what it built, so a row can change a script or flag directly before load() saves the
    // package.
    TypeBuilder t;
    UClass* object;
    UStruct *big, *small, *named;
    UClass* a;
    UProperty *i, *b, *s, *arr, *bigM, *smallM, *smallN, *namedM, *o, *nm, *fl, *bo, *c;
    UFunction *f, *g, *h, *twice;
    UProperty *fP, *fOS, *fL, *twiceX;
    UState* st;

    // Order matters here: the structs exist before A gets members of those struct types, and `a`
    // is set before the members O and C that refer to A itself. Each last() picks up the property
    // just added, so rows can name it in code.
    explicit Source(const std::string& package) : t(TypeBuilder::Registered{}, package) {
        object = objects::findClass("Core.Object");
        // One hundred 4-byte ints make 400 bytes, deliberately more than a one-byte size can hold
        // and more than the 256-byte buffer of the interpreter.
        big = t.structure("Big").prop(PT::IntProperty, "Words", {.arrayDim = 100}).get();
        small = t.structure("Small").prop(PT::IntProperty, "X").prop(PT::IntProperty, "Y").get();
        named = t.structure("Named").prop(PT::StrProperty, "S").prop(PT::IntProperty, "N").get();
        auto cls = t.cls("A", object);
        a = cls.get();
        i = cls.prop(PT::IntProperty, "I").last();
        b = cls.prop(PT::ByteProperty, "B").last();
        s = cls.prop(PT::StrProperty, "S").last();
        arr = cls.prop(PT::IntProperty, "Arr", {.arrayDim = 3}).last();
        bigM = cls.prop(PT::StructProperty, "BigM", {.structType = big}).last();
        smallM = cls.prop(PT::StructProperty, "SmallM", {.structType = small}).last();
        smallN = cls.prop(PT::StructProperty, "SmallN", {.structType = small}).last();
        namedM = cls.prop(PT::StructProperty, "NamedM", {.structType = named}).last();
        o = cls.prop(PT::ObjectProperty, "O", {.propertyClass = a}).last();
        nm = cls.prop(PT::NameProperty, "Nm").last();
        fl = cls.prop(PT::FloatProperty, "Fl").last();
        bo = cls.prop(PT::BoolProperty, "Bo").last();
        c = cls.prop(PT::ClassProperty, "C", {.propertyClass = object, .metaClass = a}).last();
        auto fb = t.function("F", a);
        f = fb.get();
        fP = fb.param(PT::IntProperty, "P").last();
        fOS = fb.param(PT::StrProperty, "OS", {.flags = kOut}).last();
        // Added with prop() instead of param(), so L is a local and does not count when arguments
        // are matched against F's parameters.
        fL = fb.prop(PT::IntProperty, "L").last();
        fb.ret(PT::IntProperty);
        g = t.function("G", a)
                .param(PT::StrProperty, "S")
                .param(PT::IntProperty, "N")
                .ret(PT::StrProperty)
                .get();
        h = t.function("H", a).param(PT::StrProperty, "OS", {.flags = kOut}).get();
        auto tb = t.function("Twice", a, kNative);
        twice = tb.get();
        twice->nativeIndex = 210;
        twiceX = tb.param(PT::IntProperty, "X").last();
        tb.ret(PT::IntProperty);
        st = t.state("St", a).get();
        // The value 0xFFFF marks code that has no label table. Rows that test labels put the real
        // table offset here after writing their code.
        st->labelTableOffset = 0xFFFF;
        a->labelTableOffset = 0xFFFF;
        // Bodies end as compiled code does; a case replaces what it tests.
        for (UFunction* fn : {f, g, h})
            fn->script = {uint8_t(Op::Return), uint8_t(Op::Nothing)};
        // The body of a native is only the list of its parameters, here the single X, and it has
        // to pass the verifier as well because A's link covers it.
        twice->script = BytecodeAssembler().op(Op::NativeParm).ref(0, int32_t(twiceX->index)).memory();
    }

    // Saves the types as package `name` and loads its class A; "" when it
    // loaded, else the load problem.
    std::string load(const std::string& name) {
        // The saved package has another name than the one the types were built in, so looking up
        // its class reads the file again and links it, rather than finding the objects already in
        // memory.
        PackageWriter writer{Name(name)};
        // A's members use these structs as their types, so they are exported into the same package
        // as A, each at the top level with no outer object.
        for (UStruct* s : {big, small, named})
            exportTree(writer, s, nullptr);
        exportTree(writer, a, nullptr);
        // Sets the writer up for script code and has to precede save(), which writes the file.
        installScriptRecordWriter(writer);
        std::string error;
        const auto path = test::sandboxDir() / (name + ".v");
        if (!writer.save(path, &error)) return "save failed: " + error;
        // Registering the path lets findClass locate the file by package name. The problem list is
        // then emptied, so whatever it holds afterwards comes from this load alone.
        objects::setPackagePath(Name(name), path);
        objects::loadProblems().clear();
        // Standard error is captured just around the lookup, because the warning printed during
        // loading is compared below with the recorded problem.
        CaptureStderr();
        UClass* loaded = objects::findClass(name + ".A");
        const std::string printed = GetCapturedStderr();
        if (!loaded) return "class not found";
        const auto& problems = objects::loadProblems();
        // A default object is taken as proof that the class was linked. Without one, an empty
        // problem list is not enough, and "not linked" makes a row that expects success fail.
        if (problems.empty()) return loaded->defaultObject ? "" : "not linked";
        // One bad token must give exactly one problem and one warning, the warning repeating the
        // problem from the word "malformed" onwards. The class is still found but has no default
        // object.
        EXPECT_EQ(problems.size(), 1u);
        EXPECT_EQ(printed, "warning: failed loading Class " + name +
                               ".A: " + problems[0].substr(problems[0].find("malformed")) + "\n");
        EXPECT_EQ(loaded->defaultObject, nullptr);
        return problems[0];
    }

    // Adds an object before its children, so that each child is exported with an outer already
    // known to the writer. Functions, states and structs are walked in turn through their own
    // children, while an object that is not a UStruct, such as an instance, is a leaf.
    static void exportTree(PackageWriter& writer, UObject* object, UObject* outer) {
        writer.addExport(object, outer);
        if (auto* s = dynamic_cast<UStruct*>(object))
            for (UField* field = s->children; field; field = field->next)
                exportTree(writer, field, object);
    }
};

// Shorthands for writing code against the source's objects.
struct Code : BytecodeAssembler {
    // Writes a token followed by a four-byte object reference, five bytes in all. Offsets and
    // lengths in the rows count on this: a member variable starting at 2 ends at 6, and the next
    // token is at 7.
    Code& var(Op token, const UObject* property) {
        op(token).ref(0, int32_t(property->index));
        return *this;
    }
    Code& local(const UObject* p) { return var(Op::LocalVar, p); }
    Code& member(const UObject* p) { return var(Op::MemberVar, p); }
    Code& call(const UFunction* f) {
        op(Op::FinalCall).ref(0, int32_t(f->index));
        return *this;
    }
    // A name operand takes four bytes, so a call by name without arguments is six bytes long: the
    // token, the name and EndParms.
    Code& nameOf(const char* text) {
        name(0, Name(text).index());
        return *this;
    }
    Code& end() { return op(Op::EndParms); }
    Code& returnNothing() {
        op(Op::Return).op(Op::Nothing);
        return *this;
    }
    // The assembler's own emitters, chaining on as Code.
    template <typename R, typename... P, typename... A>
    Code& emit(R (BytecodeAssembler::*method)(P...), A... args) {
        (this->*method)(args...);
        return *this;
    }
    Code& op(Op token) { return emit(&BytecodeAssembler::op, token); }
    Code& native(int number) { return emit(&BytecodeAssembler::native, number); }
    Code& i32(int32_t v) { return emit(&BytecodeAssembler::i32, v); }
    Code& byte(uint8_t v) { return emit(&BytecodeAssembler::byte, v); }
    Code& word(uint16_t v) { return emit(&BytecodeAssembler::word, v); }
    Code& f32(float v) { return emit(&BytecodeAssembler::f32, v); }
    Code& text(const char* v) { return emit(&BytecodeAssembler::text, std::string_view(v)); }
    Code& wide(const char16_t* v) { return emit(&BytecodeAssembler::wideText, std::u16string_view(v)); }
    Code& vector() { return op(Op::VectorConst).f32(1).f32(2).f32(3); }
};

// One case of a table. The error has a default, so rows for sound code leave it out. Its text
// starts with the offset and ends with a path from A, such as "in A.F" for a function or "in A"
// for the class's own code.
struct Row {
    const char* what;
    std::function<void(Source&)> write;
    // What the message holds after "malformed bytecode at offset ", the
    // path starting at the class A; empty when the code is well formed.
    std::string error = {};
};

// Takes each row through the same steps: build the types, let the row edit them, save and load,
// then compare. The core is booted once per table, before the first Source needs Core.Object.
void runRows(const std::vector<Row>& rows) {
    bootCoreWithNatives();
    // Packages stay loaded for the process: every row of every test gets names of its own.
    static int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ++n;
        Source source("Src" + std::to_string(n));
        row.write(source);
        const std::string package = "P" + std::to_string(n);
        const std::string problem = source.load(package);
        if (row.error.empty()) {
            EXPECT_EQ(problem, "");
        } else {
            std::string expected = row.error;
            // Puts the package name into the expected path. In the first row " in A.F" becomes "
            // in P1.A.F"; the 5 is the length of " in A". The search runs from the end because the
            // path is the last part of the message.
            expected.replace(expected.rfind(" in A"), 5, " in " + package + ".A");
            EXPECT_THAT(problem, testing::HasSubstr("malformed bytecode at offset " + expected));
        }
    }
}

TEST(BytecodeVerifier, UnsafeCodeFailsTheClassLoadNamingTheOffset) {
    // Code reads best a few tokens to the line.
    // clang-format off
    std::vector<Row> rows = {
        // Values wider than where they go, or of another kind.
        {"vector constant as the int argument of native 146",
         [](Source& s) {
             // The native is at 0 and its first argument at 1. Three floats are 12 bytes, and A is
             // an int of 4, so the error carries the offset of the argument and not that of the
             // call.
             s.f->script = Code().native(146).vector().op(Op::IntOne).end().returnNothing().memory();
         },
         "1: argument A: a 12-byte value written into 4 bytes in A.F"},
        {"switch on a 400-byte struct",
         [](Source& s) {
             // The size byte holds 400 modulo 256, which is 144, so it agrees with the low byte of
             // the true size. The struct has to be refused for its width, before a match of
             // truncated sizes could pass it.
             s.f->script = Code().op(Op::Switch).byte(144).member(s.bigM).op(Op::Case).word(0xFFFF)
                 .returnNothing().memory();
         },
         "0: switch value: a Big struct wider than 255 bytes in A.F"},
        {"switch on a whole static array, wider than its size byte",
         [](Source& s) {
             // Naming the member Words without an index yields the whole array, so the value is
             // 100 times 4 bytes and not one int.
             s.f->script = Code().op(Op::Switch).byte(8).var(Op::StructMember, s.big->children).member(s.bigM)
                 .op(Op::Case).word(0xFFFF).returnNothing().memory();
         },
         "0: switch value: 400 bytes where the size byte says 8 in A.F"},
        {"switch on an int with a size byte of 1",
         [](Source& s) {
             s.f->script = Code().op(Op::Switch).byte(1).member(s.i).op(Op::Case).word(0xFFFF).returnNothing()
                 .memory();
         },
         "0: switch value: 4 bytes where the size byte says 1 in A.F"},
        {"assignment to an int as a script function's out string",
         [](Source& s) {
             s.f->script = Code().call(s.h).op(Op::Assign).member(s.i).op(Op::IntOne).end().returnNothing()
                 .memory();
         },
         "5: out argument OS is nothing, not a variable in A.F"},
        {"assignment to a string as a native's out int",
         [](Source& s) {
             s.f->script = Code().native(203).op(Op::Assign).member(s.s).op(Op::StringConst).text("x").end()
                 .returnNothing().memory();
         },
         "1: out argument I is nothing, not a variable in A.F"},
        {"element of an element of a variable of unknown type",
         [](Source& s) {
             // The inner ArrayElement at 3 is applied to a dynamic array element, whose type the
             // verifier does not know. It is refused there, before the outer one at 1 is judged.
             s.f->script = Code().op(Op::Assign).op(Op::ArrayElement).op(Op::IntOne).op(Op::ArrayElement)
                 .op(Op::IntOne).op(Op::DynamicArrayElement).op(Op::IntOne).member(s.arr).op(Op::IntOne)
                 .returnNothing().memory();
         },
         "3: array element of a variable of unknown type in A.F"},
        // Calls by name that no function of the class (or of the object's
        // class) answers: a subclass's would run unchecked.
        {"call of a name the class does not declare",
         [](Source& s) { s.f->script = Code().op(Op::VirtualCall).nameOf("OnlyInASubclass").end().returnNothing().memory(); },
         "0: call of OnlyInASubclass, which A does not declare in A.F"},
        {"global call of a name only a state declares",
         [](Source& s) {
             // StateOnly is added to the state St. A global call looks only at the class, so a
             // function declared in a state does not answer it.
             s.t.function("StateOnly", s.st);
             s.f->script = Code().op(Op::GlobalCall).nameOf("StateOnly").end().returnNothing().memory();
         },
         "0: call of StateOnly, which A does not declare in A.F"},
        {"call through an object of a name its class does not declare",
         [](Source& s) {
             Code c;
             // The member length 6 and size 0 are right for a call by name with no arguments and
             // no result, so the missing function is the only thing left to report. The call
             // starts at 9: one byte for Context, five for the object, two for the length and one
             // for the size.
             c.op(Op::Context).member(s.o).word(6).byte(0).op(Op::VirtualCall).nameOf("Elsewhere").end();
             s.f->script = c.returnNothing().memory();
         },
         "9: call of Elsewhere, which A does not declare in A.F"},
        {"int variable as a script function's out string",
         [](Source& s) { s.f->script = Code().call(s.h).member(s.i).end().returnNothing().memory(); },
         "5: out argument OS: a 4-byte value where a string belongs in A.F"},
        {"string variable as a native's out int",
         [](Source& s) { s.f->script = Code().native(203).member(s.s).end().returnNothing().memory(); },
         "1: out argument I: a string where a 4-byte value belongs in A.F"},
        {"element of an element of a fixed array",
         [](Source& s) {
             // Both indices lie within Arr's range of 0 to 2, so the refusal is for the nesting
             // alone. The inner element at 4 is a single int and has no elements of its own.
             s.f->script = Code().op(Op::Assign).op(Op::ArrayElement).op(Op::IntConstByte).byte(2)
                 .op(Op::ArrayElement).op(Op::IntConstByte).byte(2).member(s.arr).op(Op::IntOne).returnNothing()
                 .memory();
         },
         "1: array element of an array element in A.F"},
        {"EndParms as a statement", [](Source& s) { s.f->script = Code().end().returnNothing().memory(); },
         "0: EndParms outside an argument list in A.F"},
        {"jump inside an argument list",
         [](Source& s) {
             // The target 0 is a real statement, so only the place of the jump is wrong.
             s.f->script = Code().native(146).op(Op::Jump).word(0).end().returnNothing().memory();
         },
         "1: Jump inside an expression in A.F"},
        // Placement.
        {"Skip as a statement",
         [](Source& s) { s.f->script = Code().op(Op::Skip).word(2).op(Op::IntOne).returnNothing().memory(); },
         "0: Skip outside an argument list in A.F"},
        {"return inside an expression",
         [](Source& s) {
             s.f->script = Code().native(146).op(Op::Return).op(Op::Nothing).end().returnNothing().memory();
         },
         "1: Return inside an expression in A.F"},
        {"jump into the middle of a token",
         [](Source& s) {
             // The jump takes bytes 0 to 2 and the IntConst 3 to 7, so 5 lies inside the
             // constant's operand.
             s.f->script = Code().op(Op::Jump).word(5).op(Op::IntConst).i32(7).returnNothing().memory();
         },
         "0: jump target 5 is not a statement in A.F"},
        {"case chain leading to something that is not a Case",
         [](Source& s) {
             // Switch at 0 on I; its Case at 7 names 13, a Nothing, as the next label.
             s.f->script = Code().op(Op::Switch).byte(4).member(s.i).op(Op::Case).word(13).op(Op::IntOne)
                 .op(Op::Nothing).op(Op::Nothing).op(Op::Nothing).returnNothing().memory();
         },
         "0: switch whose Case label at 13 is missing in A.F"},
        {"loop end that is not the closing IteratorPop",
         [](Source& s) {
             // The iterator call ends at 12 and the loop end word fills 13 and 14. Offset 15
             // therefore holds the IteratorNext, while the closing IteratorPop is at 16.
             s.f->script = Code().op(Op::Iterator).native(200).var(Op::ObjectConst, s.a).member(s.o).end()
                 .word(15).op(Op::IteratorNext).op(Op::IteratorPop).returnNothing().memory();
         },
         "0: loop end 15 is not the loop's closing IteratorPop in A.F"},
        {"label in the middle of a token",
         [](Source& s) {
             Code c;
             // The IntConst covers 0 to 4, so a label at 2 points into its operand. Stop, Nothing
             // and LabelTable fill 5 to 7, which puts the table at 8, and the entry with an empty
             // name and 0xFFFF closes it.
             c.op(Op::IntConst).i32(1).op(Op::Stop).op(Op::Nothing).op(Op::LabelTable);
             c.nameOf("Begin").BytecodeAssembler::u32(2);
             c.name(0, 0).BytecodeAssembler::u32(0xFFFF);
             s.st->script = c.memory();
             s.st->labelTableOffset = 8;
         },
         "8: label offset 2 is not a statement in A.St"},
        {"label table offset that reads pairs out of code",
         [](Source& s) {
             // From offset 1 the lookup reads the pair (3, 38); 38 lies inside
             // the IntConst at 36.
             Code c;
             // The constant's operand at 1 to 4 reads as the name 3. The next four bytes, IntOne,
             // LocalVar and two zero bytes of its reference, read as the offset 38. The loop then
             // adds five-byte constants from 11 onwards, so one starts at 36 and covers 38.
             c.op(Op::IntConst).i32(3).op(Op::IntOne).op(Op::LocalVar).i32(0);
             while (c.offset() < 46)
                 c.op(Op::IntConst).i32(0);
             s.st->script = c.returnNothing().memory();
             s.st->labelTableOffset = 1;
         },
         "1: label table offset 1 leads to offset 38, which is not a statement in A.St"},
        {"skip length that misses the EndParms",
         [](Source& s) {
             // A skip length counts the operand together with the EndParms after it. False and
             // EndParms are two bytes, so a length of 1 would stop on the EndParms instead of
             // behind it.
             s.f->script = Code().native(201).op(Op::True).op(Op::Skip).word(1).op(Op::False).end()
                 .returnNothing().memory();
         },
         "2: skip length 1 where the operand and its EndParms take 2 bytes in A.F"},
        {"skippable operand before another argument",
         [](Source& s) {
             // Skipping jumps past the end of the argument list, so a skippable operand has to be
             // the last argument. Here the second IntOne at 5 stands where EndParms must be.
             s.f->script = Code().native(146).op(Op::Skip).word(2).op(Op::IntOne).op(Op::IntOne).end()
                 .returnNothing().memory();
         },
         "5: skipped operand not followed by EndParms in A.F"},
        {"context member length that is not the member's",
         [](Source& s) {
             // The interpreter skips the member by this length when there is no object, so it must
             // match exactly. The size byte of 4 is right for an int, which leaves the length as
             // the only error.
             s.f->script =
                 Code().op(Op::Context).member(s.o).word(4).byte(4).member(s.i).returnNothing().memory();
         },
         "0: member length 4 where the member takes 5 bytes in A.F"},
        {"context member size that is not the member's",
         [](Source& s) {
             s.f->script =
                 Code().op(Op::Context).member(s.o).word(5).byte(8).member(s.i).returnNothing().memory();
         },
         "0: member size 8 where the member's value takes 4 bytes in A.F"},
        {"context object that is an int",
         [](Source& s) {
             s.f->script =
                 Code().op(Op::Context).member(s.i).word(5).byte(4).member(s.i).returnNothing().memory();
         },
         "0: context object: a 4-byte value where an object belongs in A.F"},
        // Types.
        {"more arguments than parameters",
         [](Source& s) {
             // The arguments are at 1, 2 and 3, and Add takes two, so the error names the offset
             // of the third.
             s.f->script = Code().native(146).op(Op::IntOne).op(Op::IntOne).op(Op::IntOne).end().returnNothing()
                 .memory();
         },
         "3: more arguments than Add takes in A.F"},
        {"assignment to a call",
         [](Source& s) {
             // The result of Add has the right size for an int but lives in no variable, so
             // matching sizes are not enough for the left side of an assignment.
             s.f->script = Code().op(Op::Assign).native(146).member(s.i).op(Op::IntOne).end().op(Op::IntOne)
                 .returnNothing().memory();
         },
         "0: assignment to a 4-byte value, which is not a variable in A.F"},
        {"string into an int",
         [](Source& s) {
             s.f->script =
                 Code().op(Op::Assign).member(s.i).op(Op::StringConst).text("x").returnNothing().memory();
         },
         "0: assignment: a string where a 4-byte value belongs in A.F"},
        {"int into an object",
         [](Source& s) {
             s.f->script = Code().op(Op::Assign).member(s.o).op(Op::IntOne).returnNothing().memory();
         },
         "0: assignment: a 4-byte value where an object belongs in A.F"},
        {"struct comparison of a larger struct",
         [](Source& s) {
             // The token names the struct that both operands must be. The second is a Small, so
             // the message is about the first.
             s.f->script = Code().var(Op::StructEqual, s.small).member(s.bigM).member(s.smallM).returnNothing()
                 .memory();
         },
         "0: a Big struct compared as a Small struct in A.F"},
        {"case value of another size",
         [](Source& s) {
             // The label word of the first Case leads correctly to the second Case at 12. What
             // fails is the constant, one byte compared against an int of four, and the error is
             // put at the Case at 7.
             s.f->script = Code().op(Op::Switch).byte(4).member(s.i).op(Op::Case).word(12).op(Op::ByteConst)
                 .byte(1).op(Op::Case).word(0xFFFF).returnNothing().memory();
         },
         "7: case value of 1 bytes in a switch on 4 bytes in A.F"},
        {"string switch on an int",
         [](Source& s) {
             // A size byte of 0 stands for a switch on a string, so the value is checked by kind
             // and an int cannot satisfy it.
             s.f->script =
                 Code().op(Op::Switch).byte(0).member(s.i).op(Op::Case).word(0xFFFF).returnNothing().memory();
         },
         "0: switch value: a 4-byte value where a string belongs in A.F"},
        {"ForEach over a function that is not an iterator",
         [](Source& s) {
             s.f->script = Code().op(Op::Iterator).native(146).end().word(6).op(Op::IteratorPop).returnNothing()
                 .memory();
         },
         "1: ForEach over Add, which is not an iterator in A.F"},
        {"iterator called outside a ForEach",
         [](Source& s) {
             // The arguments are those that the well-formed ForEach uses; only the Iterator token
             // around the call is absent.
             s.f->script =
                 Code().native(200).var(Op::ObjectConst, s.a).member(s.o).end().returnNothing().memory();
         },
         "0: iterator AllObjects called outside a ForEach in A.F"},
        {"string returned from an int function",
         [](Source& s) { s.f->script = Code().op(Op::Return).op(Op::StringConst).text("x").memory(); },
         "0: return value: a string where a 4-byte value belongs in A.F"},
        {"array element of a call",
         [](Source& s) {
             s.f->script = Code().op(Op::ArrayElement).op(Op::IntOne).call(s.f).op(Op::IntOne).end()
                 .returnNothing().memory();
         },
         "0: array element of a 4-byte value, which is not a variable in A.F"},
        {"struct member of an int",
         [](Source& s) {
             s.f->script =
                 Code().var(Op::StructMember, s.small->children).member(s.i).returnNothing().memory();
         },
         "0: member X of Small read from a 4-byte value in A.F"},
        {"conversion of another type",
         [](Source& s) {
             s.f->script = Code().op(Op::IntToString).op(Op::StringConst).text("1").returnNothing().memory();
         },
         "0: IntToString: a string where a 4-byte value belongs in A.F"},
        {"out argument that is not a variable",
         [](Source& s) { s.f->script = Code().native(203).op(Op::IntOne).end().returnNothing().memory(); },
         "1: out argument I is a 4-byte value, not a variable in A.F"},
        {"struct of strings given plain bytes",
         [](Source& s) {
             // A struct that holds a string is compared by type and not by byte count, since raw
             // bytes must not be taken for a string's contents.
             s.f->script = Code().op(Op::Assign).member(s.namedM).vector().returnNothing().memory();
         },
         "0: assignment: a 12-byte value where a Named struct belongs in A.F"},
        {"EndParms in the class's own code",
         [](Source& s) { s.a->script = Code().op(Op::True).end().memory(); },
         "1: EndParms outside an argument list in A"},
    };
    // clang-format on
    runRows(rows);
}

TEST(BytecodeVerifier, WellFormedCodeLoads) {
    // clang-format off
    std::vector<Row> rows = {
        {"assignments, a bool through BoolVar, a byte into an int",
         [](Source& s) {
             // Covers pairs that must stay accepted: a bool assigned through BoolVar, a byte
             // widened into an int, a wide string into a string, two structs of the same type, and
             // NoObject into an object variable.
             s.f->script = Code().op(Op::Assign).member(s.i).op(Op::IntConst).i32(5).op(Op::AssignBool)
                 .op(Op::BoolVar).member(s.bo).op(Op::True).op(Op::Assign).member(s.i).member(s.b)
                 .op(Op::Assign).member(s.s).op(Op::WideStringConst).wide(u"w").op(Op::Assign)
                 .local(s.fL).local(s.fP).op(Op::Assign).member(s.smallM).member(s.smallN)
                 .op(Op::Assign).member(s.o).op(Op::NoObject).op(Op::Return).op(Op::IntOne).memory();
         }},
        {"loops, assertions, stops and discarded strings",
         [](Source& s) {
             // A loop: the condition at 3 (native 146 as a stand-in) exits to 14, the jump back is at 11.
             s.f->script = Code().op(Op::JumpIfFalse).word(14).native(146).member(s.i).op(Op::IntOne).end()
                 .op(Op::Jump).word(0).op(Op::Assert).word(12).op(Op::True).op(Op::DiscardString)
                 .op(Op::IntToString).member(s.i).op(Op::Stop).returnNothing().memory();
         }},
        {"switches over bytes, ints, names, strings and structs",
         [](Source& s) {
             Code c;
             // Writes a complete switch: the value, one Case with a constant and an empty body,
             // and a last Case whose 0xFFFF ends the chain. The label of the first Case is filled
             // in once its target is known. For the byte switch at 0 the first Case is at 7, so
             // its slot at 8 receives 13.
             auto sw = [&c](uint8_t size, auto&& value, auto&& caseValue) {
                 c.op(Op::Switch).byte(size);
                 value(c);
                 const size_t first = c.offset();
                 c.op(Op::Case);
                 const size_t next = c.wordSlot();
                 caseValue(c);
                 c.op(Op::Nothing);
                 c.patchWord(next, uint16_t(c.offset()));
                 c.op(Op::Case).word(0xFFFF);
                 static_cast<void>(first);
             };
             // The size byte is the width of the value: 1 for a byte, 4 for an int or a name, 0
             // for a string and 8 for a struct of two ints.
             sw(
                 1, [&](Code& k) { k.member(s.b); }, [](Code& k) { k.op(Op::ByteConst).byte(3); });
             sw(
                 4, [&](Code& k) { k.member(s.i); }, [](Code& k) { k.op(Op::IntConstByte).byte(3); });
             sw(
                 4, [&](Code& k) { k.member(s.nm); }, [](Code& k) { k.op(Op::NameConst).nameOf("X"); });
             sw(
                 0, [&](Code& k) { k.member(s.s); }, [](Code& k) { k.op(Op::StringConst).text("abc"); });
             sw(
                 8, [&](Code& k) { k.member(s.smallM); }, [&](Code& k) { k.member(s.smallN); });
             c.returnNothing();
             s.f->script = c.memory();
         }},
        {"calls with omitted optionals, skippable operands and out arguments",
         [](Source& s) {
             // An argument can be left out in two ways, both used here: Nothing holds the place of
             // an earlier one, and an early EndParms drops the rest. Out parameters may be omitted
             // the same way, or be given an array element.
             s.f->script = Code().op(Op::DiscardString).call(s.g).op(Op::StringConst).text("a").end()
                 .native(202).op(Op::Nothing).op(Op::IntOne).end().native(202).op(Op::FloatConst)
                 .f32(1).end().native(201).member(s.bo).op(Op::Skip).word(2).op(Op::False).end()
                 .native(203).op(Op::ArrayElement).op(Op::IntOne).member(s.arr).end().native(203)
                 .op(Op::Nothing).end().call(s.h).member(s.s).end().call(s.h).end()
                 .op(Op::VirtualCall).nameOf("F").op(Op::IntOne).member(s.s).end()
                 .op(Op::GlobalCall).nameOf("G").local(s.fOS).op(Op::IntZero).end().call(s.twice)
                 .op(Op::IntOne).end().returnNothing().memory();
         }},
        {"contexts, casts, objects and struct members",
         [](Source& s) {
             UField* x = s.small->children;
             // Each length is the byte count of the member expression. The call of F takes 12: one
             // for the token, four for the name, one for IntOne, five for the variable and one for
             // EndParms.
             s.f->script = Code().op(Op::Assign).member(s.i).op(Op::Context).member(s.o).word(5).byte(4)
                 .member(s.i).op(Op::Context).member(s.o).word(12).byte(4).op(Op::VirtualCall)
                 .nameOf("F").op(Op::IntOne).member(s.s).end()
                 // Sizes as a 32-bit script layout counts them: an object 4,
                 // a string 0, a struct of a string and an int 16.
                 .op(Op::Context).member(s.o).word(5).byte(4).member(s.o)
                 .op(Op::Context).member(s.o).word(5).byte(0).member(s.s)
                 .op(Op::Context).member(s.o).word(5).byte(8).member(s.smallM)
                 .op(Op::Context).member(s.o).word(5).byte(16).member(s.namedM)
                 .op(Op::Context).member(s.o).word(5).byte(12).member(s.arr)
                 .op(Op::Assign).member(s.fl)
                 .op(Op::ClassContext).member(s.c).word(5).byte(4).member(s.fl).op(Op::Assign)
                 .var(Op::StructMember, x).member(s.smallM).op(Op::IntOne).op(Op::Assign)
                 .member(s.i).var(Op::StructMember, x).member(s.smallN).op(Op::Assign).member(s.o)
                 .var(Op::DynamicCast, s.a).op(Op::Self).op(Op::Assign).member(s.c)
                 .var(Op::MetaCast, s.a).var(Op::ObjectConst, s.a).op(Op::Assign).member(s.o)
                 .op(Op::New).op(Op::Nothing).op(Op::Nothing).op(Op::Nothing)
                 .var(Op::ObjectConst, s.a).op(Op::Assign).member(s.bo)
                 .var(Op::StructNotEqual, s.small).member(s.smallM).member(s.smallN)
                 .op(Op::Assign).member(s.i).var(Op::DefaultVar, s.i).op(Op::Assign)
                 .op(Op::ArrayElement).member(s.i).member(s.arr).op(Op::IntOne).returnNothing().memory();
         }},
        {"ForEach with break and continue",
         [](Source& s) {
             Code c;
             // The call ends at 12, so the slots of the loop end, the conditional jump and the
             // plain jump are at 13, 16 and 21. They are patched afterwards: the condition leads
             // to the IteratorNext at 23, the other two to the IteratorPop at 24.
             c.op(Op::Iterator).native(200).var(Op::ObjectConst, s.a).member(s.o).end();
             const size_t end = c.wordSlot();
             c.op(Op::JumpIfFalse);
             const size_t skip = c.wordSlot();
             c.op(Op::True).op(Op::IteratorNext).op(Op::Jump);
             const size_t cont = c.wordSlot();
             c.patchWord(skip, uint16_t(c.offset()));
             c.op(Op::IteratorNext);
             c.patchWord(end, uint16_t(c.offset()));
             c.patchWord(cont, uint16_t(c.offset()));
             c.op(Op::IteratorPop).returnNothing();
             s.f->script = c.memory();
         }},
        {"state code with labels, and a class's replication conditions",
         [](Source& s) {
             Code c;
             c.op(Op::Assign).member(s.i).op(Op::IntOne);
             c.op(Op::GotoLabel).op(Op::NameConst).nameOf("Begin").op(Op::Stop);
             // Padding ends at an offset that leaves 3 modulo 4, so the LabelTable token is
             // followed by a table at a multiple of four. Here the code ends at 14, one Nothing is
             // added, the token is at 15 and the table at 16.
             while (c.offset() % 4 != 3)
                 c.op(Op::Nothing);
             c.op(Op::LabelTable);
             const size_t table = c.offset();
             c.nameOf("Begin").BytecodeAssembler::u32(0);
             // Offset 13 is the Stop statement, so both labels land on the start of a statement.
             c.nameOf("Later").BytecodeAssembler::u32(13);
             c.name(0, 0).BytecodeAssembler::u32(0xFFFF);
             s.st->script = c.memory();
             s.st->labelTableOffset = uint16_t(table);
             // The conditions of a class are bare expressions, with neither a statement around
             // them nor a return at the end.
             s.a->script = Code().native(201).member(s.bo).op(Op::Skip).word(2).op(Op::True).end().memory();
         }},
        {"native function bodies and empty functions",
         [](Source& s) {
             // An empty script must load too, along with a body that only returns and the native
             // body that every Source gives Twice.
             s.g->script.clear();
             s.h->script = Code().returnNothing().memory();
         }},
    };
    // clang-format on
    runRows(rows);
}

// The networking evaluates a replicated variable's condition into a few
// plain bytes read as a bool; a package that points the variable anywhere
// else fails its class.
TEST(BytecodeVerifier, ReplicationConditionsAreBooleanExpressionsOfTheClassCode) {
    // Both settings are needed to make a condition count: the flag marks the variable as
    // replicated, and the offset says where in the class's code its condition starts.
    auto replicated = [](UProperty* p, uint16_t offset) {
        p->propertyFlags |= PropertyFlags::Replicated;
        p->replicationOffset = offset;
    };
    // clang-format off
    std::vector<Row> rows = {
        {"string variable",
         [&](Source& s) { s.a->script = Code().member(s.s).memory(); replicated(s.i, 0); },
         "0: replication condition of I is not a boolean expression in A"},
        {"string constant after a sound condition",
         [&](Source& s) {
             s.a->script = Code().op(Op::True).op(Op::StringConst).text("x").memory();
             replicated(s.i, 0);
             replicated(s.b, 1);
         },
         "1: replication condition of B is not a boolean expression in A"},
        {"call of a function returning a string",
         [&](Source& s) {
             s.a->script = Code().call(s.g).op(Op::StringConst).text("a").end().memory();
             replicated(s.bo, 0);
         },
         "0: replication condition of Bo is not a boolean expression in A"},
        {"struct larger than any scratch",
         [&](Source& s) { s.a->script = Code().member(s.bigM).memory(); replicated(s.i, 0); },
         "0: replication condition of I is not a boolean expression in A"},
        {"plain struct wider than a bool",
         [&](Source& s) { s.a->script = Code().member(s.smallM).memory(); replicated(s.i, 0); },
         "0: replication condition of I is not a boolean expression in A"},
        {"vector constant",
         [&](Source& s) { s.a->script = Code().vector().memory(); replicated(s.i, 0); },
         "0: replication condition of I is not a boolean expression in A"},
        {"object",
         [&](Source& s) { s.a->script = Code().member(s.o).memory(); replicated(s.i, 0); },
         "0: replication condition of I is not a boolean expression in A"},
        {"statement",
         [&](Source& s) { s.a->script = Code().op(Op::Stop).memory(); replicated(s.i, 0); },
         "0: replication condition of I is not a boolean expression in A"},
        {"offset inside a token",
         [&](Source& s) { s.a->script = Code().op(Op::IntConst).i32(1).memory(); replicated(s.i, 2); },
         "2: replication condition of I does not start an expression in A"},
        {"offset of an argument inside a call",
         [&](Source& s) {
             // Offset 1 holds a complete True token, yet it belongs to the call at 0. A condition
             // may begin only where a whole top-level expression begins.
             s.a->script = Code().native(201).op(Op::True).op(Op::True).end().memory();
             replicated(s.i, 1);
         },
         "1: replication condition of I does not start an expression in A"},
        {"offset at the end of the code",
         [&](Source& s) { s.a->script = Code().op(Op::True).memory(); replicated(s.i, 1); },
         "1: replication condition of I lies past the end of the code in A"},
        {"class without code",
         [&](Source& s) { s.a->script.clear(); replicated(s.i, 0); },
         "0: replication condition of I lies past the end of the code in A"},
        {"far past the end",
         [&](Source& s) { s.a->script = Code().op(Op::True).memory(); replicated(s.i, 0xFFFF); },
         "65535: replication condition of I lies past the end of the code in A"},
        // A function's condition runs the same way before a call goes out or
        // an arriving one runs.
        {"replicated function whose condition is a string",
         [&](Source& s) {
             s.a->script = Code().member(s.s).memory();
             s.f->functionFlags |= FunctionFlags::Replicated;
             s.f->replicationOffset = 0;
         },
         "0: replication condition of function F is not a boolean expression in A"},
        {"replicated function whose condition lies inside a string constant",
         [&](Source& s) {
             // The string token is at 1 with its text after it, so offset 3 falls among the
             // characters. Functions pass through the same check as variables, and the message
             // says which kind it was.
             s.a->script = Code().op(Op::True).op(Op::StringConst).text("xyz").memory();
             s.g->functionFlags |= FunctionFlags::Replicated;
             s.g->replicationOffset = 3;
         },
         "3: replication condition of function G does not start an expression in A"},
        {"sound conditions: a bool, a native's bool, a byte, a constant, shared",
         [&](Source& s) {
             // The expressions start at 0, 6, 17 and 22: the BoolVar with its member takes six
             // bytes, the native call eleven and the byte variable five. Offset 6 serves two
             // variables and a function, so sharing a condition is allowed. An int constant is
             // accepted as a bool as well.
             s.a->script = Code().op(Op::BoolVar).member(s.bo).native(201).member(s.bo).op(Op::Skip).word(2)
                 .op(Op::True).end().member(s.b).op(Op::IntZero).memory();
             replicated(s.bo, 0);
             replicated(s.i, 6);
             replicated(s.s, 6);
             replicated(s.b, 17);
             replicated(s.bigM, 22);
             s.h->functionFlags |= FunctionFlags::Replicated;
             s.h->replicationOffset = 6;
         }},
    };
    // clang-format on
    runRows(rows);
}

// Tokens that the package writer refuses or the interpreter does not run,
// checked on code alone.
TEST(BytecodeVerifier, LoaderOnlyTokensAreCheckedLikeTheOthers) {
    // No package is saved here, so these tokens reach the verifier without passing through the
    // writer.
    TypeBuilder t;
    UFunction* f = t.function("Lonely").param(PT::IntProperty, "P").get();
    // The function is linked while it has no code. Each script set afterwards is then judged by
    // the direct calls to verifyCode alone.
    f->ensureLinked();
    f->script = Code().op(Op::NoOp).op(Op::TaggedExpr).byte(0).op(Op::IntOne).returnNothing().memory();
    EXPECT_NO_THROW(verifyCode(*f));
    // An element of a dynamic array, assigned: the interpreter refuses the token when it runs.
    f->script = Code()
                    .op(Op::Assign)
                    .op(Op::DynamicArrayElement)
                    .op(Op::IntOne)
                    .local(f->children)
                    .op(Op::IntOne)
                    .returnNothing()
                    .memory();
    EXPECT_NO_THROW(verifyCode(*f));
    // The tag between the conversion and its operand does not hide the operand's type: the string
    // inside is still compared with the int that IntToString needs, and the error is put at the
    // conversion, offset 0.
    f->script = Code().op(Op::IntToString).op(Op::TaggedExpr).byte(0).op(Op::StringConst).text("x").memory();
    try {
        verifyCode(*f);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "malformed bytecode at offset 0: IntToString: a string where a 4-byte value belongs in "
                     "TestPackage.Lonely");
    }
}

// Code that A's link does not check, each holding a switch that copies a
// 400-byte Big into the interpreter's 256-byte buffer: a
// function at the top of the package, one inside a struct, a static
// function of class B (which fails its link), a function and the state
// code of parent states outside any class, and a function of class C, which
// fails its link and leaves its object X behind. B2 is sound and is linked
// only when its static function G2 (returning 7) is first called.
struct Outside {
    // Supplies A and its structs, and its builder makes the additional types too, so that
    // everything ends up in one package and A's code can refer to it.
    Source s;
    UFunction *top, *inStruct, *g, *g2, *n, *n2;
    UState *parent, *labelParent, *st2;
    UClass *b, *b2, *c;
    UObject* x;

    explicit Outside(const std::string& package) : s(package) {
        TypeBuilder& t = s.t;
        top = unsafe("T", nullptr);
        inStruct = unsafe("S", s.big);
        b = t.cls("B", s.object).get();
        g = unsafe("G", b, FunctionFlags::Static | FunctionFlags::Final);
        b2 = t.cls("B2", s.object).get();
        g2 = t.function("G2", b2, FunctionFlags::Static | FunctionFlags::Final).ret(PT::IntProperty).get();
        // The constant 7 is what the last test looks for in A's variable I, as proof that this
        // body really ran.
        g2->script = Code().op(Op::Return).op(Op::IntConstByte).byte(7).memory();
        // St takes the functions of a parent state of the package; A declares
        // N too, so that a call of N by name passes A's check.
        parent = t.state("PS").get();
        parent->labelTableOffset = 0xFFFF;
        n = unsafe("N", parent);
        // Makes St inherit from the parent state, so a call by name made while an object is in St
        // finds the parent's N before the one that A declares.
        s.st->superField = parent;
        t.function("N", s.a).get()->script = Code().returnNothing().memory();
        // St2 finds its Begin label in a parent state of the package.
        labelParent = t.state("PS2").get();
        Code code;
        // The wide switch comes first, at offset 0, and the Begin label points there. Entering the
        // state by that label would therefore run into it at once. The padding again places the
        // table at a multiple of four.
        wideSwitch(code, [this](Code& k) { k.member(s.bigM); });
        code.op(Op::Stop);
        while (code.offset() % 4 != 3)
            code.op(Op::Nothing);
        code.op(Op::LabelTable);
        labelParent->labelTableOffset = uint16_t(code.offset());
        code.nameOf("Begin").BytecodeAssembler::u32(0);
        code.name(0, 0).BytecodeAssembler::u32(0xFFFF);
        labelParent->script = code.memory();
        st2 = t.state("St2", s.a, labelParent).get();
        // St2 has no label table of its own, so the search for Begin has to go on to its parent
        // state.
        st2->labelTableOffset = 0xFFFF;
        // The object is made while C's code is still sound.
        c = t.cls("C", s.object).get();
        n2 = unsafe("N2", c);
        // Making an instance needs a class that links. The code is therefore taken out of N2 first
        // and put back afterwards, so the saved package holds both the object X and the code that
        // makes its class fail.
        const std::vector<uint8_t> unsound = std::exchange(n2->script, {});
        x = t.instance(c, "X");
        n2->script = unsound;
    }

    // A switch with size byte 8 on the Big that `value` writes.
    static void wideSwitch(Code& code, const std::function<void(Code&)>& value) {
        code.op(Op::Switch).byte(8);
        value(code);
        code.op(Op::Case).word(0xFFFF).returnNothing();
    }

    // A function with a local Big whose code switches on it.
    UFunction* unsafe(const char* name, UStruct* owner, uint32_t flags = 0) {
        // The Big is a local of the function itself, so the code depends on no member of its
        // owner. That lets the same body serve a function without an owner, one in a struct, one
        // in a class or one in a state.
        auto builder = s.t.function(name, owner, flags);
        UProperty* local = builder.prop(PT::StructProperty, "L", {.structType = s.big}).last();
        Code code;
        wideSwitch(code, [local](Code& k) { k.local(local); });
        builder.get()->script = code.memory();
        return builder.get();
    }

    // Saves everything as package `name` and loads its class A alone.
    UClass* load(const std::string& name) {
        PackageWriter writer{Name(name)};
        // Each of these goes in at the top level with its children below it. Functions inside a
        // struct, class or state are therefore not listed, while `top` must be. X has no children
        // and is added as it stands.
        for (UObject* object : std::initializer_list<UObject*>{s.big, s.small, s.named, s.a, top, parent,
                                                               labelParent, b, b2, c, x})
            Source::exportTree(writer, object, nullptr);
        installScriptRecordWriter(writer);
        std::string error;
        const auto path = test::sandboxDir() / (name + ".v");
        if (!writer.save(path, &error)) ADD_FAILURE() << error;
        objects::setPackagePath(Name(name), path);
        // Only A is asked for by name. The other types are loaded as far as A's code and states
        // refer to them, and the rows reach them through those references.
        return objects::findClass(name + ".A");
    }
};

// A's own code passes its link and reaches that code by one kind of call
// (or its object by a label): the call is refused and the caller goes on.
TEST(BytecodeVerifier, CodeNoClassLinkCheckedNeverRuns) {
    bootCoreWithNatives();
    // Runs F on A's default object, which serves as the calling object for every row.
    auto callF = [](UClass& a) {
        ScriptCall::forFunction(a.defaultObject.get(), a.findFunction(Name("F"))).invoke();
    };
    // One way of reaching such code: `write` adjusts the types before saving, `run` sets things
    // going after A has loaded, and `runs` is true when the target is expected to execute and not
    // to be refused.
    struct Reach {
        const char* what;
        std::function<void(Outside&)> write;
        std::function<void(UClass& a)> run;
        bool runs = false;
    };
    // clang-format off
    const std::vector<Reach> rows = {
        {"final call of a function at the top of the package",
         [](Outside& o) { o.s.f->script = Code().call(o.top).end().returnNothing().memory(); }, callF},
        {"final call of a function declared in a struct",
         [](Outside& o) { o.s.f->script = Code().call(o.inStruct).end().returnNothing().memory(); }, callF},
        {"final call of a static function of a class that fails its link",
         [](Outside& o) { o.s.f->script = Code().call(o.g).end().returnNothing().memory(); }, callF},
        {"virtual call answered by a parent state outside any class",
         [](Outside& o) {
             o.s.f->script = Code().op(Op::VirtualCall).nameOf("N").end().returnNothing().memory();
         },
         [&](UClass& a) {
             // The state has to be entered first. Outside St the call of N would be answered by
             // A's own function, which is sound, and nothing would be refused.
             a.defaultObject->gotoState(Name("St"), Name());
             callF(a);
         }},
        {"global call through an object whose class failed its link",
         [](Outside& o) {
             // The length of 6 covers the call by name with its EndParms, and the size of 0 fits a
             // function that returns nothing, so F itself passes A's check and the call is only
             // stopped when it runs.
             o.s.f->script = Code().op(Op::Context).var(Op::ObjectConst, o.x).word(6).byte(0)
                 .op(Op::GlobalCall).nameOf("N2").end().returnNothing().memory();
         },
         callF},
        {"event of an object whose class failed its link",
         [](Outside& o) {
             // F is not run in this row. Its code only has to mention X, so that X comes in with A
             // and can then be looked up by its full name.
             o.s.f->script = Code().op(Op::Assign).member(o.s.o).var(Op::ObjectConst, o.x).returnNothing().memory();
         },
         [](UClass& a) {
             UObject* x = objects::findObject(a.outer->name.toString() + ".X", nullptr);
             ASSERT_NE(x, nullptr);
             ScriptCall::forFunction(x, x->objectClass->findFunction(Name("N2"))).invoke();
         }},
        {"state code of a parent state outside any class, reached by its label",
         [](Outside&) {},
         [](UClass& a) {
             // Entering the state with no label given starts at Begin, which only the parent state
             // has. The state code is then run by hand, and that is when the refusal is expected.
             a.defaultObject->gotoState(Name("St2"), Name());
             a.defaultObject->runStateCode();
         }},
        {"final call of a static function of a sound class not linked yet",
         [](Outside& o) {
             // The result goes into I, so the value 7 found there shows both that G2 ran and that
             // the caller carried on with what it returned.
             o.s.f->script = Code().op(Op::Assign).member(o.s.i).call(o.g2).end().returnNothing().memory();
         },
         callF, true},
    };
    // clang-format on
    static int n = 0;
    // The asserts inside leave the whole test when they fail, so later rows are skipped in that
    // case. Rows differ in package name because what one row loads stays in the process.
    for (const Reach& row : rows) {
        SCOPED_TRACE(row.what);
        ++n;
        Outside outside("SrcOut" + std::to_string(n));
        row.write(outside);
        UClass* a = outside.load("Out" + std::to_string(n));
        ASSERT_NE(a, nullptr);
        // A itself has to be linked, otherwise a refusal further down could come from A's own code
        // and not from the code it reaches.
        ASSERT_NE(a->defaultObject, nullptr);
        CaptureStderr();
        row.run(*a);
        const std::string printed = GetCapturedStderr();
        if (row.runs) {
            // The variable is read straight from the default object's memory as element 0 of I.
            // Looking for the word "verifier" in the output also rules out a refusal that was
            // printed although the value is right.
            EXPECT_EQ(*reinterpret_cast<int32_t*>(a->defaultObject->propertyValue(Name("I"), 0)), 7);
            EXPECT_THAT(printed, testing::Not(testing::HasSubstr("verifier")));
        } else {
            EXPECT_THAT(printed, testing::HasSubstr("holds code the verifier has not passed"));
        }
    }
}

} // namespace
} // namespace vc
