/*
 * Checks how a function finds its native code: by number in the registry's table, by class and
 * function name, or through a fallback that consumes the arguments and clears the result.
 * Resolution by name also fills an empty numbered slot, and a named native binds only where the
 * declaration agrees with its signature. Further tests follow script hooks up the class chain and
 * exchange the critical error handler. The tests share the global registry and argumentsEvaluated,
 * so they clear slots or reset the counter before relying on them.
 */
#include "engine/vm/registry.h"

#include "engine/core/function.h"
#include "engine/core/property.h"
#include "tests/vm/vm_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vc::test {
namespace {

using vm::registry;

int argumentsEvaluated = 0;

// The three natives have equal bodies and differ only in their address. The tests compare function
// pointers to tell which registration won.
void nativeA(UObject*, Frame& frame, void*) {
    frame.endParms();
}
void nativeB(UObject*, Frame& frame, void*) {
    frame.endParms();
}
void nativeC(UObject*, Frame& frame, void*) {
    frame.endParms();
}

// An argument expression that counts its evaluations.
void countingArgument(UObject*, Frame& frame, void* result) {
    ++argumentsEvaluated;
    frame.endParms();
    // A null result means the value is not wanted; the argument is still counted and its EndParms
    // consumed.
    if (result) *static_cast<int32_t*>(result) = 1;
}

TEST_F(VmTest, NamedNativeKeysIgnoreCase) {
    vm::registerNamedNative("Object", "Normalize", "void()", nativeA);
    UClass* cls = types.cls("object").get();
    UFunction* function = types.function("normalize", cls, FunctionFlags::Native).get();
    EXPECT_EQ(vm::resolveNative(function), nativeA);
    // Only ASCII letters are folded: A, C and Z change, while the byte C4 stays as it is.
    EXPECT_EQ(vm::lowerCaseString("Ab.C\xC4Z"), "ab.c\xC4z");
}

TEST_F(VmTest, NamedNativeFillsTheEmptySlotOfItsNumber) {
    // The slot has to be empty for the lookup to go on to the name; a handler left there would be
    // returned at once.
    registry().natives[200] = nullptr;
    vm::registerNamedNative("Actor", "Spin", "void()", nativeB);
    UClass* actor = types.cls("Actor").get();
    // Declared in a state: the class is the state's outer.
    UState* state = types.state("Idle", actor).get();
    UFunction* function = types.function("Spin", state, FunctionFlags::Native).get();
    function->nativeIndex = 200;

    // The first resolution finds nativeB by name and stores it under 200 together with the
    // function, which the next two checks read back from the registry.
    EXPECT_EQ(vm::resolveNative(function), nativeB);
    EXPECT_EQ(registry().natives[200], nativeB);
    EXPECT_EQ(registry().nativeFunctions[200], function);

    // A filled slot wins over the name.
    vm::registerNative(200, nativeC);
    EXPECT_EQ(vm::resolveNative(function), nativeC);
}

TEST_F(VmTest, FunctionWithoutNativeResolvesToTheFallback) {
    UFunction* orphan = types.function("Orphan", nullptr, FunctionFlags::Native).get();
    // Without an outer there is no class to look a name up under, so the lookup has to end in the
    // fallback instead of following a null pointer.
    orphan->outer = nullptr;
    EXPECT_EQ(vm::resolveNative(orphan), vm::unimplementedNative);
    UClass* cls = types.cls("Widget").get();
    EXPECT_EQ(vm::resolveNative(types.function("Missing", cls, FunctionFlags::Native).get()),
              vm::unimplementedNative);
}

TEST_F(VmTest, NativeBindingHappensWhenTheFunctionLinks) {
    vm::registerNamedNative("Gadget", "Poke", "void()", nativeA);
    UClass* cls = types.cls("Gadget").get();
    // link() alone fills function->native here; resolveNative is not called first.
    UFunction* function = types.function("Poke", cls, FunctionFlags::Native).link();
    EXPECT_EQ(function->native, nativeA);
}

// A named native reads what the declaration it was written for gives: a
// class of its name in another package, or a declaration of other types,
// never gets it, and the class declaring the latter fails to link.
TEST_F(VmTest, NamedNativesBindOnlyTheirPackagesClassDeclaredAsWritten) {
    // A second builder puts its types into a package of its own, which allows a second class named
    // Logger beside the one in TestPackage.
    TypeBuilder other("Evil");
    UClass* actor = types.cls("Actor").get();
    UStruct* vector = types.structure("Vector").prop(PropertyType::FloatProperty, "X").get();
    vm::registerNamedNative("TestPackage.Logger", "Log", "void(string)", nativeA);
    // The star takes a value of any type, and Object stands for any object class. The out
    // parameter and the result still have to agree exactly.
    vm::registerNamedNative("TestPackage.Logger", "Mix", "Vector(*, Object, out int, class<Object>)",
                            nativeB);
    UClass* logger = types.cls("Logger").get();
    UClass* evil = other.cls("Logger").get();
    using PT = PropertyType;
    constexpr uint32_t out = PropertyFlags::OutParm;
    // One declaration to try. bound is what resolveNative must return, and error is the tail of
    // the message bindNative throws; an empty error means that bindNative returns bound without
    // throwing.
    struct Case {
        const char* what;
        UClass* cls;
        const char* function;
        std::function<void(StructBuilder<UFunction>&)> declare;
        Native bound;
        std::string error = {};
    };
    const std::vector<Case> cases = {
        {"as written", logger, "Log", [](auto& f) { f.param(PT::StrProperty, "S"); }, nativeA},
        {"another package's class of that name", evil, "Log", [](auto& f) { f.param(PT::StrProperty, "S"); },
         vm::unimplementedNative},
        {"an int where it reads a string", logger, "Log", [](auto& f) { f.param(PT::IntProperty, "X"); },
         vm::unimplementedNative, "void(int), not void(string)"},
        {"a result it does not write", logger, "Log",
         [](auto& f) { f.param(PT::StrProperty, "S").ret(PT::IntProperty); }, vm::unimplementedNative,
         "int(string), not void(string)"},
        {"a parameter more", logger, "Log",
         [](auto& f) { f.param(PT::StrProperty, "S").param(PT::StrProperty, "T"); }, vm::unimplementedNative,
         "void(string, string), not void(string)"},
        {"an out string where it reads a value", logger, "Log",
         [](auto& f) { f.param(PT::StrProperty, "S", {.flags = out}); }, vm::unimplementedNative,
         "void(out string), not void(string)"},
        {"any value, any object, any class", logger, "Mix",
         [&](auto& f) {
             // Each parameter meets its pattern: the Vector struct matches the star, Actor counts
             // as an Object, out int is the same, and class<Actor> fits class<Object>.
             f.param(PT::StructProperty, "V", {.structType = vector})
                 .param(PT::ObjectProperty, "A", {.propertyClass = actor})
                 .param(PT::IntProperty, "N", {.flags = out})
                 .param(PT::ClassProperty, "C", {.propertyClass = actor, .metaClass = actor})
                 .ret(PT::StructProperty, {.structType = vector});
         },
         nativeB},
        {"an out byte where it writes an int", logger, "Mix",
         [&](auto& f) {
             // The int is covered by the star, and the object, class and result fit as before, so
             // the out byte is the one thing that causes the refusal.
             f.param(PT::IntProperty, "V")
                 .param(PT::ObjectProperty, "A", {.propertyClass = actor})
                 .param(PT::ByteProperty, "N", {.flags = out})
                 .param(PT::ClassProperty, "C", {.propertyClass = actor, .metaClass = actor})
                 .ret(PT::StructProperty, {.structType = vector});
         },
         vm::unimplementedNative,
         "Vector(int, Actor, out byte, class<Actor>), not Vector(*, Object, out int, "
         "class<Object>)"},
        {"a static array where it reads one value", logger, "Mix",
         [&](auto& f) {
             // The star stands for one value of any type. An array of four ints is printed as
             // int[4] and refused, though a plain int in the same place is accepted by it.
             f.param(PT::IntProperty, "V", {.arrayDim = 4})
                 .param(PT::ObjectProperty, "A", {.propertyClass = actor})
                 .param(PT::IntProperty, "N", {.flags = out})
                 .param(PT::ClassProperty, "C", {.propertyClass = actor, .metaClass = actor})
                 .ret(PT::StructProperty, {.structType = vector});
         },
         vm::unimplementedNative,
         "Vector(int[4], Actor, out int, class<Actor>), not Vector(*, Object, out int, "
         "class<Object>)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The function must come from the builder that made its class, or the class of the other
        // package would get a function of TestPackage.
        auto builder = (c.cls == evil ? other : types).function(c.function, c.cls, FunctionFlags::Native);
        c.declare(builder);
        UFunction* function = builder.link();
        EXPECT_EQ(vm::resolveNative(function), c.bound);
        // The class from the other package belongs here too: a name that does not apply is no
        // error, and bindNative quietly gives the fallback. Only a matching name with a different
        // signature throws.
        if (c.error.empty()) {
            EXPECT_EQ(vm::bindNative(function), c.bound);
            continue;
        }
        // resolveNative has just returned the fallback for the same function without throwing;
        // bindNative reports the mismatch and names both signatures.
        try {
            vm::bindNative(function);
            ADD_FAILURE() << "bound";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "native " + function->pathName() + " is declared with another signature: " + c.error);
        }
    }
}

TEST_F(VmTest, RegisterNativeRefusesNumbersOutsideTheTable) {
    // The valid numbers run from 1 to 4095, so 0 and 4096 are the nearest ones on either side that
    // must be refused.
    for (int number : {-1, 0, 4096, 70000})
        EXPECT_THROW(vm::registerNative(number, nativeA), std::out_of_range) << number;
    vm::registerNative(1, nativeA);
    vm::registerNative(4095, nativeB);
    EXPECT_EQ(registry().natives[1], nativeA);
    EXPECT_EQ(registry().natives[4095], nativeB);
}

TEST_F(VmTest, FallbackReportsOnceAndConsumesTheArgumentsGiven) {
    UClass* object = types.cls("Object").get();
    UFunction* foo = types.function("Foo", object, FunctionFlags::Native)
                         .param(PropertyType::IntProperty, "A")
                         .param(PropertyType::StrProperty, "B")
                         .ret(PropertyType::StrProperty)
                         .link();
    vm::registerNative(201, countingArgument);
    // Foo(count()) then an IntZero statement.
    Code body = code();
    // The first EndParms closes the counting native's own list and the second closes Foo's. Foo
    // declares two parameters but gets one, so the fallback must stop at EndParms and not go by
    // the declared count.
    body.op(Op::FinalCall).object(foo).native(201).op(Op::EndParms).op(Op::EndParms).op(Op::IntZero);
    scratch->script = body.bytes();

    // Two identical rounds: the first prints the report and the second stays silent, but both must
    // evaluate the argument, clear the result and stop at the same place.
    for (int call = 0; call < 2; ++call) {
        argumentsEvaluated = 0;
        // The old content shows that the fallback writes an empty string, so a caller does not go
        // on with a stale value.
        std::string result = "junk";
        Frame frame{nullptr, scratch, scratch->script.data()};
        const std::string printed = stderrOf([&] { frame.step(nullptr, &result); });
        EXPECT_EQ(printed, call == 0 ? "unimplemented native Object.Foo (0)\n" : "") << call;
        EXPECT_EQ(argumentsEvaluated, 1);
        EXPECT_EQ(result, "");
        // Exactly the call: the next statement starts here.
        EXPECT_EQ(frame.code - scratch->script.data(), ptrdiff_t(body.bytes().size() - 1));
    }
}

TEST_F(VmTest, FallbackWithoutFunctionEvaluatesUpToEndParms) {
    // With neither handler nor function stored for this number, the fallback has no declaration to
    // go by and no name to report.
    registry().natives[0xD0] = nullptr;
    registry().nativeFunctions[0xD0] = nullptr;
    vm::registerNative(201, countingArgument);
    Code body = code();
    // Two arguments follow, each a counting call with its own EndParms; the third EndParms ends
    // the outer call. The fallback must evaluate the arguments as expressions, since stopping at
    // the first EndParms byte would end inside the first one.
    body.native(0xD0)
        .native(201)
        .op(Op::EndParms)
        .native(201)
        .op(Op::EndParms)
        .op(Op::EndParms)
        .op(Op::IntZero);
    scratch->script = body.bytes();
    argumentsEvaluated = 0;
    Frame frame{nullptr, scratch, scratch->script.data()};
    EXPECT_EQ(stderrOf([&] { frame.step(nullptr, nullptr); }), "");
    EXPECT_EQ(argumentsEvaluated, 2);
    EXPECT_EQ(frame.code - scratch->script.data(), ptrdiff_t(body.bytes().size() - 1));
}

TEST_F(VmTest, FallbackSkipsSkippableOperandsMarkersAndAnIteratorBody) {
    UClass* object = types.cls("Object").get();
    UFunction* each = types.function("Each", object, FunctionFlags::Native | FunctionFlags::Iterator)
                          .param(PropertyType::IntProperty, "A")
                          .link();
    UFunction* local = types.function("Body").prop(PropertyType::IntProperty, "Hits").link();
    UProperty* hits = local->properties[0];
    // foreach Each(skip 1) { Hits = 1; } Hits += 10 (as Hits = 10)
    Code body = code();
    // The Iterator token is followed by the call and then by a word with the loop's end. The
    // operand inside the call is wrapped in Skip, which the fallback has to step over or evaluate
    // without losing its place.
    body.op(Op::Iterator).op(Op::FinalCall).object(each).op(Op::Skip);
    const size_t skip = body.wordSlot();
    const size_t skipped = body.offset();
    body.op(Op::IntOne).op(Op::EndParms);
    // The skip word is a distance measured from behind itself, here over IntOne and EndParms.
    body.patchWord(skip, uint16_t(body.offset() - skipped));
    const size_t end = body.wordSlot();
    body.op(Op::Assign).var(Op::LocalVar, hits).op(Op::IntOne).op(Op::IteratorNext);
    // Unlike the skip word, this one is an offset from the start of the code. It points at
    // IteratorPop, the first token behind the loop body.
    body.patchWord(end, uint16_t(body.offset()));
    body.op(Op::IteratorPop).op(Op::Assign).var(Op::LocalVar, hits).intConst(10);

    ValueBlock locals(*local);
    // stderrOf keeps the fallback's report out of the test output; its text is not checked here.
    stderrOf([&] { run(local, body, nullptr, locals.data()); });
    // Ten can only come from the assignment behind IteratorPop, so the code was followed correctly
    // to its end.
    EXPECT_EQ(locals.at<int32_t>("Hits"), 10);
}

TEST_F(VmTest, WithoutHooksNothingIsFound) {
    // Both tables are emptied, as registrations of other tests could otherwise still be in them.
    registry().exactHooks.clear();
    registry().inheritedHooks.clear();
    EXPECT_EQ(vm::findScriptHook(types.cls("Menu").get(), Name("Show")), nullptr);
}

TEST_F(VmTest, ExactHookBeatsInheritedAndSubclassesGetOnlyInherited) {
    UClass* base = types.cls("HudBase").get();
    UClass* derived = types.cls("HudDerived", base).get();
    UClass* leaf = types.cls("HudLeaf", derived).get();
    // An exact hook applies to the named class alone. HudBase therefore gets nativeA, while
    // HudDerived and HudLeaf pass it by and find the inherited nativeB.
    vm::registerScriptHook("HudBase", "Draw", nativeA);
    vm::registerInheritedScriptHook("hudbase", "draw", nativeB);

    EXPECT_EQ(vm::findScriptHook(base, Name("Draw")), nativeA);
    EXPECT_EQ(vm::findScriptHook(derived, Name("Draw")), nativeB);
    EXPECT_EQ(vm::findScriptHook(leaf, Name("Draw")), nativeB);
    // The nearest class in the chain wins.
    vm::registerInheritedScriptHook("HudDerived", "Draw", nativeC);
    EXPECT_EQ(vm::findScriptHook(leaf, Name("Draw")), nativeC);
    EXPECT_EQ(vm::findScriptHook(leaf, Name("Erase")), nullptr);
}

TEST_F(VmTest, HookLookupEndsOnACyclicClassChain) {
    UClass* a = types.cls("LoopA").get();
    UClass* b = types.cls("LoopB", a).get();
    // LoopB derives from LoopA, and now LoopA derives from LoopB. A walk that waits for a null
    // superField would not end.
    a->superField = b;
    // A hook for an unrelated class gives the lookup a table to search, so it has to walk the
    // chain and not merely find the table empty.
    vm::registerInheritedScriptHook("Elsewhere", "Draw", nativeA);
    EXPECT_EQ(vm::findScriptHook(b, Name("Draw")), nullptr);
}

TEST_F(VmTest, SetCriticalHandlerReturnsThePreviousOne) {
    std::string seen;
    vm::CriticalHandler first = [&](const std::string& m) { seen = "first " + m; };
    vm::CriticalHandler recording = vm::setCriticalHandler(first);
    recording("kept");
    EXPECT_EQ(criticalErrors, std::vector<std::string>{"kept"});
    // This takes first out of use and hands it back. It refers to the local variable seen, so it
    // must not stay installed after the test returns.
    vm::CriticalHandler previous = vm::setCriticalHandler([](const std::string&) {});
    previous("x");
    EXPECT_EQ(seen, "first x");
}

// A plain TEST without the fixture, whose recording handler would otherwise be the one returned.
// EXPECT_EXIT runs the block in a child process, so the exit with code 1 does not end the test
// run.
TEST(VmRegistryDeathTest, ReturnedDefaultHandlerStillPrintsAndExits) {
    EXPECT_EXIT(
        {
            vm::CriticalHandler original = vm::setCriticalHandler([](const std::string&) {});
            original("boom");
        },
        ::testing::ExitedWithCode(1), "Critical Error: boom");
}

} // namespace
} // namespace vc::test
