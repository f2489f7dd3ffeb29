// Script packages written by strangers: compiled by our compiler against the
// kit, saved, and loaded as new into the started engine. A package that
// loads must not be able to corrupt memory when its code runs; one that
// would is refused at compile or load time with a message.

#include "tests/kit/kit_fixture.h"
#include "tests/support/mod_package.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/function.h"
#include "engine/core/registry.h"
#include "engine/core/state.h"
#include "engine/vm/registry.h"
#include "engine/vm/script_call.h"
#include "engine/vm/startup.h"

#include <gmock/gmock.h>

#include <map>
#include <string>
#include <vector>

namespace vc::test {
namespace {

using testing::HasSubstr;

class ModPackageTest : public testing::Test {
protected:
    void SetUp() override {
        testing::internal::CaptureStderr();
        startEngine(kitDir().string());
        testing::internal::GetCapturedStderr();
    }
    void TearDown() override {
        if (loaded) unloadModPackage("Mod");
    }

    // Compiles, saves, erases and loads the package Mod; the load problems.
    std::vector<std::string> buildAndLoad(const std::vector<std::pair<std::string, std::string>>& sources) {
        ModBuild build = buildModPackage("Mod", sources);
        EXPECT_TRUE(build.compiled) << testing::PrintToString(build.log);
        if (!build.compiled) return {"(no package)"};
        loaded = true;
        return loadModPackage("Mod", build.bytes);
    }

    // The first error the compile of the sources logged, or "(compiled)".
    static std::string compileError(const std::vector<std::pair<std::string, std::string>>& sources) {
        ModBuild build = buildModPackage("Mod", sources);
        for (const std::string& line : build.log)
            if (size_t at = line.find(" : Error, "); at != std::string::npos) return line.substr(at + 10);
        for (const std::string& line : build.log)
            if (size_t at = line.find(": Error, "); at != std::string::npos) return line.substr(at + 9);
        return build.compiled ? "(compiled)" : "(failed without an error)";
    }

    // Calls a function without arguments on the class's default object; its int result.
    static int32_t intOf(const char* cls, const char* function) {
        UClass* c = objects::findClass(cls);
        EXPECT_NE(c, nullptr) << cls;
        UObject* defaults = c ? c->defaultObject.get() : nullptr;
        ScriptCall call = ScriptCall::forFunction(defaults, c ? c->findFunction(Name(function)) : nullptr);
        EXPECT_TRUE(call.valid()) << cls << "." << function;
        call.invoke();
        return call.returnAddress() ? *reinterpret_cast<int32_t*>(call.returnAddress()) : -1;
    }

    bool loaded = false;
};

// A native number is fixed to the declaration its implementation was written
// for; a mod that restates it with other types is refused, one that restates
// it faithfully links and runs.
TEST_F(ModPackageTest, NativeNumbersKeepTheirFirstDeclaration) {
    const std::string strings = "class Mod expands Object;\n"
                                "native(146) static final function int Foo(string A, string B);\n"
                                "function int Run() { return Foo(\"abc\", \"def\"); }\n";
    // Compiled against the running engine, the link inside the compile refuses it.
    EXPECT_EQ(compileError({{"Mod", strings}}),
              "native 146 is already declared as Core.Object.Add_IntInt with another signature");

    // Compiled where 146 had no implementation (another tool, say), it is
    // refused when it loads.
    vm::Registry& r = vm::registry();
    const Native plus = r.natives[146];
    UFunction* const declared = r.nativeFunctions[146];
    r.natives[146] = nullptr;
    ModBuild build = buildModPackage("Mod", {{"Mod", strings}});
    r.natives[146] = plus;
    r.nativeFunctions[146] = declared;
    ASSERT_TRUE(build.compiled) << testing::PrintToString(build.log);
    loaded = true;
    testing::internal::CaptureStderr();
    std::vector<std::string> problems = loadModPackage("Mod", build.bytes);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(problems.size(), 1u) << testing::PrintToString(problems);
    EXPECT_THAT(problems[0], HasSubstr("native 146 is already declared as Core.Object.Add_IntInt with another signature"));
    UClass* mod = objects::findClass("Mod.Mod");
    EXPECT_TRUE(!mod || !mod->defaultObject);
    EXPECT_EQ(r.nativeFunctions[146], declared);
}

TEST_F(ModPackageTest, RestatingACoreNativeFaithfullyStillLinks) {
    EXPECT_EQ(buildAndLoad({{"Mod", "class Mod expands Object;\n"
                                    "native(146) static final function int Plus(int A, int B);\n"
                                    "function int Run() { return Plus(2, 3); }\n"}}),
              std::vector<std::string>{});
    EXPECT_EQ(intOf("Mod.Mod", "Run"), 5);
}

// A class of a Core class's name in another package gets none of Core's
// named natives: its Main runs as an unimplemented native.
TEST_F(ModPackageTest, NamedNativesBindOnlyInTheirOwnPackage) {
    EXPECT_EQ(buildAndLoad({{"Commandlet", "class Commandlet expands Object;\n"
                                           "native function int Main(vector V, vector W);\n"
                                           "function int Run() { local vector V; return Main(V, V) + 7; }\n"}}),
              std::vector<std::string>{});
    testing::internal::CaptureStderr();
    EXPECT_EQ(intOf("Mod.Commandlet", "Run"), 7);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("unimplemented native Commandlet.Main"));
    // Core's own still has it.
    UFunction* main = objects::findClass("Core.Commandlet")->findFunction(Name("Main"));
    ASSERT_NE(main, nullptr);
    EXPECT_NE(main->native, vm::unimplementedNative);
}

// Shapes the compiler refuses with a message instead of writing code or a
// package that fails later.
TEST_F(ModPackageTest, SourcesThatCannotBeSafeAreRefusedAtCompileTime) {
    const std::string structs = "class Mod expands Object;\n"
                                "struct Base { var int A; };\n"
                                "struct Derived expands Base { var int B; var string S; };\n"
                                "var Base BV;\n"
                                "var Derived DV;\n"
                                "function Take(Base B) {}\n";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> sources;
        std::string error;
    } cases[] = {
        {"derived struct assigned to its base",
         {{"Mod", structs + "function Run() { BV = DV; }\n"}},
         "Type mismatch in '=': a Derived struct is larger than the Base expected"},
        {"derived struct as a base argument",
         {{"Mod", structs + "function Run() { Take(DV); }\n"}},
         "Call to 'Take': type mismatch in parameter 1"},
        {"misspelled parent", {{"R", "class R expands Objcet;\n"}}, "Superclass Objcet of class R not found"},
        {"misspelled grandparent",
         {{"R", "class R expands Objcet;\n"}, {"S", "class S expands R;\n"}},
         "Superclass Objcet of class R not found"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compileError(c.sources), c.error) << c.what;
}

// The label table of a state whose code nearly fills the code space: either
// the compile says the space overflowed, or the table lies where the state
// says and its label is found.
TEST_F(ModPackageTest, StateCodeNearTheLimitKeepsItsLabelTable) {
    // "I = 1;" takes 7 bytes, "I = 5;" 8. The closing Stop, the padding to
    // the LabelTable token and the table follow: code of 65,531 to 65,534
    // bytes once put the table at 65,536, stored as 0.
    struct Case {
        int sevens, eights;
        bool fits;
    } cases[] = {{9354, 4, true}, {9357, 4, false}, {9362, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(7 * c.sevens + 8 * c.eights);
        std::string body = "class Mod expands Object;\nvar int I;\nstate S {\nBegin:\n";
        for (int i = 0; i < c.sevens; ++i)
            body += "I = 1;\n";
        for (int i = 0; i < c.eights; ++i)
            body += "I = 5;\n";
        body += "}\n";
        ModBuild build = buildModPackage("Mod", {{"Mod", body}});
        if (!c.fits) {
            EXPECT_FALSE(build.compiled);
            EXPECT_THAT(testing::PrintToString(build.log), HasSubstr("Code space for S overflowed by"));
            continue;
        }
        ASSERT_TRUE(build.compiled) << testing::PrintToString(build.log);
        ASSERT_EQ(loadModPackage("Mod", build.bytes), std::vector<std::string>{});
        UState* s = objects::findClass("Mod.Mod")->findState(Name("S"));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->labelTableOffset, 7 * c.sevens + 8 * c.eights + 2);
        UObject* defaults = objects::findClass("Mod.Mod")->defaultObject.get();
        defaults->gotoState(Name("S"), Name());
        EXPECT_TRUE(defaults->gotoLabel(Name("Begin")));
        unloadModPackage("Mod");
    }
}

// #exec OBJ LOAD of packages already open finds their exports: no object
// exists twice afterwards.
TEST_F(ModPackageTest, ObjLoadOfAnOpenPackageMakesNothingTwice) {
    ASSERT_EQ(buildAndLoad({{"A", "class A expands Object;\n#exec OBJ LOAD FILE=Fire.v\n"},
                            {"B", "class B expands Object;\n#exec OBJ LOAD FILE=Fire.v\n#exec OBJ LOAD FILE=Engine.v\n"}}),
              std::vector<std::string>{});
    std::map<std::string, int> seen;
    for (UObject* object : objects::allObjects())
        if (object && object->objectClass) ++seen[object->objectClass->name.toString() + " " + object->pathName()];
    for (const auto& [name, count] : seen)
        EXPECT_EQ(count, 1) << name;
    EXPECT_TRUE(objects::findClass("Engine.Pawn")->isChildOf(objects::findClass("Engine.Actor")));
}

TEST_F(ModPackageTest, DefaultsThatEndAtOnceReadNothingBeforeTheText) {
    for (const char* value : {")", "(", ""}) {
        ModBuild build = buildModPackage("Mod", {{"Mod", std::string("class Mod expands Object;\nvar Object O;\n"
                                                                     "defaultproperties\n{\n    O=") +
                                                             value + "\n}\n"}});
        EXPECT_TRUE(build.compiled) << value << testing::PrintToString(build.log);
    }
}

// ForEach over an iterator of a None object runs neither the body nor the
// loop's end word.
TEST_F(ModPackageTest, ForEachOverAMemberOfNoneSkipsTheLoop) {
    ASSERT_EQ(buildAndLoad({{"Mod", "class Mod expands Object;\n"
                                    "var Actor Other;\n"
                                    "function int Walk() {\n"
                                    "  local Actor A;\n"
                                    "  local int N;\n"
                                    "  N = 5;\n"
                                    "  foreach Other.AllActors(class'Actor', A)\n"
                                    "    N = N + 100;\n"
                                    "  return N + 1;\n"
                                    "}\n"}}),
              std::vector<std::string>{});
    testing::internal::CaptureStderr();
    EXPECT_EQ(intOf("Mod.Mod", "Walk"), 6);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("accessed None"));
}

// A subclass in another package, compiled against one version of its
// parent, loaded against another whose function has a new signature: calls
// are checked against the parent's function and copy its argument and
// result layout, so an override laid out otherwise is refused at link.
TEST_F(ModPackageTest, OverridesKeepTheSignatureOfWhatTheyOverride) {
    const std::string run = "function int Run() { local int A; return Get(A, A); }\n";
    struct Case {
        const char* what;
        std::string compiledAgainst, loadedWith, sub, error;
    } cases[] = {
        {"string result where an int is expected",
         "function string Get(int A, int B) { return \"\"; }\n",
         "function int Get(int A, int B) { return 1; }\n" + run,
         "function string Get(int A, int B) { return \"a text longer than an int slot\"; }\n",
         "Mod.Sub.Get overrides ModBase.Base.Get with another signature: the return type differs"},
        {"larger struct result",
         "function coords Get(int A, int B) { local coords C; return C; }\n",
         "function vector Get(int A, int B) { local vector V; return V; }\n"
         "function int Run() { local int A; local vector V; V = Get(A, A); return 1; }\n",
         "function coords Get(int A, int B) { local coords C; C.XAxis.X = 1; return C; }\n",
         "Mod.Sub.Get overrides ModBase.Base.Get with another signature: the return type differs"},
        {"extra parameter",
         "function int Get(int A, int B, string C) { return 1; }\n",
         "function int Get(int A, int B) { return 1; }\n" + run,
         "function int Get(int A, int B, string C) { C = \"x\"; return 2; }\n",
         "Mod.Sub.Get overrides ModBase.Base.Get with another signature: it takes 3 parameters, not 2"},
        {"string parameter where an int is passed",
         "function int Get(int A, string B) { return 1; }\n",
         "function int Get(int A, int B) { return 1; }\n" + run,
         "function int Get(int A, string B) { B = B $ \"x\"; return 2; }\n",
         "Mod.Sub.Get overrides ModBase.Base.Get with another signature: parameter 2 has another type"},
        {"out parameter where a value is passed",
         "function int Get(out int A, int B) { return 1; }\n",
         "function int Get(int A, int B) { return 1; }\n" + run,
         "function int Get(out int A, int B) { A = 7; return 2; }\n",
         "Mod.Sub.Get overrides ModBase.Base.Get with another signature: parameter 1 is out where the original "
         "takes a value"},
        {"state function with another result",
         "function string Get(int A, int B) { return \"\"; }\n",
         "function int Get(int A, int B) { return 1; }\n" + run,
         "state S { function string Get(int A, int B) { return \"a text longer than an int slot\"; } }\n",
         "Mod.Sub.S.Get overrides ModBase.Base.Get with another signature: the return type differs"},
        {"static specifier added",
         "static function int Get(int A, int B) { return 1; }\n",
         "function int Get(int A, int B) { return 1; }\n" + run,
         "static function int Get(int A, int B) { return 2; }\n",
         "Mod.Sub.Get overrides ModBase.Base.Get with another signature: its static, iterator or latent "
         "specifiers differ"},
        {"faithful override", "function int Get(int A, int B) { return 1; }\n",
         "function int Get(int A, int B) { return 1; }\n" + run,
         "function int Get(int A, int B) { return 2; }\n", ""},
        {"faithful override that drops an out flag and makes a parameter optional",
         "function int Get(out int A, int B) { return 1; }\n",
         "function int Get(out int A, int B) { return 1; }\n" + run,
         "function int Get(int A, optional int B) { return 2; }\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto base = [](const std::string& body) {
            return std::vector<std::pair<std::string, std::string>>{{"Base", "class Base expands Object;\n" + body}};
        };
        ModBuild before = buildModPackage("ModBase", base(c.compiledAgainst));
        ASSERT_TRUE(before.compiled) << testing::PrintToString(before.log);
        ASSERT_EQ(loadModPackage("ModBase", before.bytes), std::vector<std::string>{});
        ModBuild sub = buildModPackage("Mod", {{"Sub", "class Sub expands Base;\n" + c.sub}});
        unloadModPackage("ModBase");
        ASSERT_TRUE(sub.compiled) << testing::PrintToString(sub.log);

        ModBuild after = buildModPackage("ModBase", base(c.loadedWith));
        ASSERT_TRUE(after.compiled) << testing::PrintToString(after.log);
        ASSERT_EQ(loadModPackage("ModBase", after.bytes), std::vector<std::string>{});
        loaded = true;
        testing::internal::CaptureStderr();
        const std::vector<std::string> problems = loadModPackage("Mod", sub.bytes);
        testing::internal::GetCapturedStderr();
        UClass* cls = objects::findClass("Mod.Sub");
        ASSERT_NE(cls, nullptr);
        if (c.error.empty()) {
            EXPECT_EQ(problems, std::vector<std::string>{});
            EXPECT_EQ(intOf("Mod.Sub", "Run"), 2);
        } else {
            EXPECT_THAT(problems, testing::ElementsAre(HasSubstr(c.error)));
            // The class never runs (its Run once copied the override's
            // result into the caller's smaller slot): no defaults, and a
            // later link is refused again.
            EXPECT_EQ(cls->defaultObject, nullptr);
            if (cls->defaultObject) intOf("Mod.Sub", "Run");
            try {
                cls->link();
                ADD_FAILURE() << "linked";
            } catch (const std::exception& error) {
                EXPECT_THAT(error.what(), HasSubstr(c.error));
            }
        }
        unloadModPackage("Mod");
        unloadModPackage("ModBase");
        loaded = false;
    }
}

} // namespace
} // namespace vc::test
