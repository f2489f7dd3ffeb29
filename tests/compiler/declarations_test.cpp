/*
 * Compiles small script classes from text and checks what their declarations leave behind: class
 * headers, variables, constants, enums, structs and states. The tests add classes through the
 * helpers of PackageCompileTest, run compile(), and then read either the flags, links and types of
 * the resulting objects or the first error message. Classes added in one test share a package, so
 * later ones can expand earlier ones, and results are read only after a compile that succeeded.
 * Tables of bad source pin the exact messages, with the log cleared before each case so that the
 * first error belongs to it.
 */
#include "compiler/script_compiler.h"
#include "tests/compiler/package_fixture.h"

#include "engine/core/function.h"
#include "engine/core/property.h"
#include "engine/core/state.h"

#include <gtest/gtest.h>

namespace vc::test {
namespace {

using Code = vc::PropertyType;

class ClassHeaderTest : public PackageCompileTest {
protected:
    // A native parent class Bar (from an earlier compile) and a fresh compiler.
    UClass* nativeParent() {
        // Object is native in the game's Core; the seed Core does not say so.
        objectClass()->objectFlags |= 0x4000000;
        // A native class may only expand a native one, so this would be refused if Object did not
        // carry the flag set just above.
        UClass* bar = add("Bar", "class Bar expands Object native;\n");
        EXPECT_TRUE(compile()) << firstError() << "\n" << testing::PrintToString(log);
        return bar;
    }
};

TEST_F(ClassHeaderTest, NativeAbstractOverANativeParent) {
    nativeParent();
    UClass* foo = add("Foo", "class Foo expands Bar native abstract;\n");
    ASSERT_TRUE(compile()) << firstError();
    // 0x4000000 is the native flag that nativeParent() also gives to Object; bit 0x1 of the class
    // flags comes from abstract.
    EXPECT_TRUE(foo->objectFlags & 0x4000000);
    EXPECT_EQ(foo->classFlags & 0x1u, 0x1u);
}

TEST_F(ClassHeaderTest, SpecifiersAndTheirMessages) {
    // Bar is deliberately not native here: the first case of the table fails because of that, and
    // the others use it as an ordinary parent.
    add("Bar", "class Bar expands Object;\n");
    ASSERT_TRUE(compile()) << firstError();
    // Two cases rest on the difference between scan and parse. Expanding Object fails because the
    // scan has already given Probe the superclass Bar, and the header naming Baz fails because the
    // class was made as Probe. The last header but one has no semicolon, and the last ends right
    // after the keyword.
    struct Case {
        const char* header;
        const char* error;
    } cases[] = {
        {"class Probe expands Bar native;", "Native classes cannot expand non-native classes"},
        {"class Baz expands Bar;", "Class must be named Probe, not Baz"},
        {"class Probe;", "class: missing 'Expands Bar'"},
        {"class Probe expands Bar config();", "config: Missing configuration name"},
        {"class Probe expands Bar guid(1,2);", "Missing ',' in 'Guid'"},
        {"class Probe expands Bar localized;", "Class 'localized' keyword is no longer required"},
        {"class Probe expands Object;",
         "ScriptTest.Probe's superclass must be ScriptTest.Bar, not Core.Object"},
        {"class Probe expands NoSuch;", "Class 'NoSuch' not found"},
        {"class Probe expands ;", "'expands': Missing class name"},
        {"class Probe expands Engine.;", "Class 'Engine.' not found"},
        {"class Probe expands Bar within;", "'within': Missing class name"},
        {"class Probe expands Bar config(User;", "Missing ')' in config"},
        {"class Probe expands Bar abstract", "Missing ';' in 'Class'"},
        {"class", "Missing class name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        log.clear();
        // Each case gets a compiler of its own over the same package, so the Bar compiled at the
        // start can still be found.
        compiler = std::make_unique<compiler::PackageCompiler>(
            package, [this](const std::string& line) { log.push_back(line); });
        // Every header is scanned as Probe expands Bar (the scan reads block
        // comments); the parse reads the text as written.
        compiler->addClass(std::string("/* class Probe expands Bar */\n") + c.header + "\n",
                           "Classes/Probe.vsc");
        EXPECT_FALSE(compile());
        EXPECT_EQ(firstError(), c.error);
    }
}

TEST_F(ClassHeaderTest, ConfigGuidWithinAndCaseOfTheName) {
    // The class is added as Cfg while its header says cfg. Names compare without regard to case,
    // so this is no mismatch.
    UClass* cls = add("Cfg", "class cfg expands Object config(User) guid(1, 2, 3, 4) transient noexport;\n");
    ASSERT_TRUE(compile()) << firstError();
    EXPECT_EQ(cls->ownConfigName, Name("User"));
    EXPECT_EQ(cls->classGuid, (std::array<uint32_t, 4>{1, 2, 3, 4}));
    // transient and noexport set these two bits between them.
    EXPECT_EQ(cls->classFlags & 0x108u, 0x108u);

    // A plain config keeps the inherited name.
    UClass* sub = add("SubCfg", "class SubCfg expands Cfg config;\n");
    UClass* inner = add("Inner", "class Inner expands Object within Cfg;\n");
    ASSERT_TRUE(compile()) << firstError();
    // Asks configName() and not ownConfigName, since the name User was given to the parent Cfg and
    // has to be reached from the subclass.
    EXPECT_EQ(sub->configName(), Name("User"));
    EXPECT_EQ(inner->withinClass, cls);
}

TEST_F(ClassHeaderTest, WithinIsInheritedAndMayOnlyBeRestated) {
    UClass* actor = engineClass("Actor");
    // Loaded up front so that the last class below fails over the wrong class and not over an
    // unknown one.
    engineClass("Pawn");
    UClass* outer = add("Outer1", "class Outer1 expands Object within Actor;\n");
    UClass* restated = add("Restated", "class Restated expands Outer1 within Actor;\n");
    UClass* inherits = add("Inherits", "class Inherits expands Outer1;\n");
    ASSERT_TRUE(compile()) << testing::PrintToString(log);
    EXPECT_EQ(outer->withinClass, actor);
    EXPECT_EQ(restated->withinClass, actor);
    // Nothing in the header of Inherits mentions within, so Actor can only have come from Outer1.
    EXPECT_EQ(inherits->withinClass, actor);
    // Pawn is itself an Actor, yet narrowing is refused too: a subclass may repeat the inherited
    // class and nothing else.
    add("Wrong", "class Wrong expands Outer1 within Pawn;\n");
    EXPECT_FALSE(compile());
    EXPECT_EQ(firstError(), "ScriptTest.Wrong must be within Engine.Actor, not Engine.Pawn");
}

TEST_F(ClassHeaderTest, TheRootClassWithoutSuperclassOrWithinIsAccepted) {
    // The block comment gives the scan a superclass to work with, while the class line that is
    // parsed has none.
    UClass* root = add("Root", "/* class Root expands Object */\nclass Root;\nvar int A;\n");
    ASSERT_NE(root, nullptr);
    // Both links are cleared by hand, which leaves the class as a root class stands: no superclass
    // and no within.
    root->superField = nullptr;
    root->withinClass = nullptr;
    // Not below Object, so the walk never reaches it: compile it by hand.
    compiler::ScriptCompiler script(compiler->state());
    EXPECT_TRUE(script.compileClass(root, 0)) << firstError();
    // A root class has nothing to inherit from, so the compile must leave the link null and not
    // fill in a default.
    EXPECT_EQ(root->withinClass, nullptr);
}

TEST_F(ClassHeaderTest, ImportsAreListedOnce) {
    // Repeating an import is no error; the second line just adds no second entry.
    UClass* cls = addBody("Imp", "import package Engine;\nimport package Engine;\n");
    ASSERT_TRUE(compile()) << firstError();
    // The class's own package and Core stand ahead of Engine although the body imports neither.
    EXPECT_EQ(cls->packageImports, (std::vector<Name>{Name("ScriptTest"), Name("Core"), Name("Engine")}));
    EXPECT_EQ(errorOf("import enum X;"), "'Uses': Unrecognized 'enum'");
}

class VariableTest : public PackageCompileTest {
protected:
    // Compiles one line as the body of a new class and gives its first child, which is the first
    // variable declared. The result is null when the compile fails or when that child is no
    // property, so callers check it before use where a failure should be readable.
    UProperty* declare(const std::string& line) {
        UClass* cls = addBody("V" + std::to_string(counter++), line + "\n");
        if (!compile()) return nullptr;
        return dynamic_cast<UProperty*>(cls->children);
    }
    // Part of each class name, so that one test can call declare() many times in the same package
    // without a clash.
    int counter = 0;
};

TEST_F(VariableTest, ModifiersGiveTheirFlags) {
    // The flags add up. globalconfig gives the 0x4000 of config plus 0x40000, and 0x428000 is the
    // 0x400000 of a string plus one bit each for editconst and localized. A native string carries
    // 0x1000 alone. private leaves the property flags at 0 and shows in the object flags, where
    // 0x4 is missing.
    struct Case {
        const char* line;
        Code code;
        uint32_t flags;
        uint32_t objectFlags;
    } cases[] = {
        {"var config int A;", Code::IntProperty, 0x4000, 0x4},
        {"var globalconfig int A;", Code::IntProperty, 0x44000, 0x4},
        {"var editconst localized string S;", Code::StrProperty, 0x428000, 0x4},
        {"var private int A;", Code::IntProperty, 0, 0},
        {"var native string S;", Code::StrProperty, 0x1000, 0x4},
        {"var() int A;", Code::IntProperty, 0x1, 0x4},
        {"var string[32] S;", Code::StrProperty, 0x400000, 0x4},
        {"var name N;", Code::NameProperty, 0, 0x4},
        {"var Actor Who;", Code::ObjectProperty, 0, 0x4},
    };
    // The last case names Actor as a type, so the class has to be loaded before that line is
    // compiled.
    engineClass("Actor");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        UProperty* p = declare(c.line);
        ASSERT_NE(p, nullptr) << firstError();
        EXPECT_EQ(p->propertyType, c.code);
        EXPECT_EQ(p->propertyFlags, c.flags);
        EXPECT_EQ(p->objectFlags, c.objectFlags);
        // The 32 in string[32] is a size of the string and does not count as an array dimension.
        EXPECT_EQ(p->arrayDim, 1);
    }
}

TEST_F(VariableTest, ArraysClassesCategoriesAndDimensions) {
    UProperty* list = declare("var private array<int> L;");
    ASSERT_NE(list, nullptr) << firstError();
    EXPECT_EQ(list->propertyType, Code::ArrayProperty);
    // private applies to the array property only: it lacks 0x4, while the element inside still has
    // it.
    EXPECT_EQ(list->objectFlags, 0u);
    // The same bit as for a string: the array owns memory even though its elements are plain ints.
    EXPECT_EQ(list->propertyFlags, 0x400000u);
    ASSERT_NE(list->inner, nullptr);
    EXPECT_EQ(list->inner->propertyType, Code::IntProperty);
    EXPECT_EQ(list->inner->objectFlags, 0x4u);
    EXPECT_EQ(list->inner->outer, list);

    UClass* actor = engineClass("Actor");
    UProperty* limited = declare("var class<Actor> C;");
    ASSERT_NE(limited, nullptr) << firstError();
    EXPECT_EQ(limited->propertyType, Code::ClassProperty);
    EXPECT_EQ(limited->metaClass, actor);
    // Without a class in angle brackets the limit is Object.
    EXPECT_EQ(declare("var class C;")->metaClass, objectClass());

    // One line declares two variables. The [4] belongs to A alone, the category to both, and B
    // follows A in the list of children.
    UProperty* fixed = declare("var(Display) int A[4], B;");
    ASSERT_NE(fixed, nullptr) << firstError();
    EXPECT_EQ(fixed->arrayDim, 4);
    EXPECT_EQ(fixed->category, Name("Display"));
    ASSERT_NE(dynamic_cast<UProperty*>(fixed->next), nullptr);
    EXPECT_EQ(fixed->next->name, Name("B"));
    EXPECT_EQ(static_cast<UProperty*>(fixed->next)->arrayDim, 1);
    EXPECT_EQ(static_cast<UProperty*>(fixed->next)->category, Name("Display"));

    UProperty* editable = declare("var() int E;");
    // Empty parentheses give the name of the class that holds the variable as its category.
    EXPECT_EQ(editable->category, editable->outer->name);
    // Empty brackets are accepted and leave the dimension at 1.
    EXPECT_EQ(declare("var int D[];")->arrayDim, 1);
}

TEST_F(VariableTest, DeclarationMessages) {
    // A size has to be a positive number, so the name N, 0 and -2 all get the same message, while
    // a missing bracket after a good size gets its own. The space in "array<array<int> >" keeps
    // the closing brackets apart. The last two lines are well formed and fail only because of
    // where they stand.
    struct Case {
        const char* line;
        const char* error;
    } cases[] = {
        {"var array<array<int> > L;", "Arrays within arrays not supported"},
        {"var map<int, int> M;", "Map are not supported in VarkanScript yet"},
        {"var bool B[2];", "Bool arrays are not allowed"},
        {"var int A(4);", "Use [] for arrays, not ()"},
        {"var int A[N];", "Variable declaration A: Bad or missing array size"},
        {"var int A[0];", "Variable declaration A: Bad or missing array size"},
        {"var int A[-2];", "Variable declaration A: Bad or missing array size"},
        {"var int A[2;", "Variable declaration A: Missing ']'"},
        {"var out int A;", "Specified type modifiers not allowed here"},
        {"var int A; var int A;", "Variable declaration: 'A' already defined"},
        {"var Foo A;", "Unrecognized type 'Foo'"},
        {"var ;", "Variable declaration: Missing variable type"},
        {"var int ;", "Missing variable name"},
        {"var class<NoSuchClass> C;", "'class': Limitor 'NoSuchClass' is not a class name"},
        {"var string[X] S;", "Variable declaration: Missing string size"},
        {"var(Cat int A;", "Missing ')' after editable category"},
        {"local int A;", "Local variables are only allowed in functions"},
        {"state S { var int A; }", "'Var' is not allowed here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        log.clear();
        EXPECT_EQ(errorOf(c.line), c.error);
    }
}

TEST_F(VariableTest, SubclassesMayReuseAName) {
    addBody("Base", "var int A;\n");
    UClass* sub = addBody("Sub", "var int A;\n", "Base");
    // The rule against defining a name twice covers one class. A subclass may declare the name
    // again and gets a variable of its own, which is why its children are not empty.
    EXPECT_TRUE(compile()) << firstError();
    EXPECT_NE(sub->children, nullptr);
}

class SmallDeclarationTest : public PackageCompileTest {};

TEST_F(SmallDeclarationTest, ConstantsKeepTheirSourceText) {
    UClass* cls = addBody("Consts", "const A = 10;\nconst B=\"text\";\nconst C = -2.5;\n");
    ASSERT_TRUE(compile()) << firstError();
    // The value is the raw source between the equals sign and the semicolon. A blank after the
    // sign is kept, as in " 10", and so are the quotes of a string; B has no leading blank because
    // its line has none.
    EXPECT_EQ(field<UConst>(cls, "A")->value, " 10");
    EXPECT_EQ(field<UConst>(cls, "B")->value, "\"text\"");
    EXPECT_EQ(field<UConst>(cls, "C")->value, " -2.5");
    // Another name is no constant value, and two constants of one name clash within a class. The
    // last line has nothing after the equals sign and gets a message that differs from the one for
    // a bad value.
    struct Case {
        const char* line;
        const char* error;
    } cases[] = {
        {"const B = Foo;", "const B: Value is not constant"},
        {"const A = 1; const A = 2;", "const: 'A' already defined"},
        {"const A 1;", "Missing '=' in 'const'"},
        {"const = 1;", "Missing constant name"},
        {"const A =", "const A: Missing value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        log.clear();
        EXPECT_EQ(errorOf(c.line), c.error);
    }
}

TEST_F(SmallDeclarationTest, EnumsHoldOneTo255Tags) {
    UClass* cls = addBody("Enums", "enum E { A, B, C };\nenum F { X, };\n");
    ASSERT_TRUE(compile()) << firstError();
    EXPECT_EQ(field<UEnum>(cls, "E")->names, (std::vector<Name>{Name("A"), Name("B"), Name("C")}));
    // The comma after X closes the list without adding an empty tag.
    EXPECT_EQ(field<UEnum>(cls, "F")->names.size(), 1u);

    // Builds an enum with the tags T0 to T(count - 1); tags(2) gives "enum Big { T0, T1 };".
    auto tags = [](int count) {
        std::string text = "enum Big {";
        for (int i = 0; i < count; ++i)
            text += (i ? ", T" : " T") + std::to_string(i);
        return text + " };";
    };
    // 255 tags, T0 to T254, are the longest list accepted. The table below starts with the first
    // length that is refused.
    EXPECT_EQ(errorOf(tags(255)), "(no error)");
    struct Case {
        // A std::string and no plain pointer, since the text from tags() is a temporary that would
        // be gone before the loop reads it.
        std::string line;
        const char* error;
    } cases[] = {
        {tags(256), "Exceeded maximum of 255 enumerators"},
        {"enum E { };", "Enumeration must contain at least one enumerator"},
        {"enum E { A, A };", "Duplicate enumeration tag A"},
        {"enum E { A B };", "Missing '}' in 'Enum'"},
        {"enum { A };", "Missing enumeration name"},
        {"var int E; enum E { A };", "enum: 'E' already defined here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        log.clear();
        EXPECT_EQ(errorOf(c.line), c.error);
    }
}

TEST_F(SmallDeclarationTest, StructsWithParentsMembersAndNestedStructs) {
    UClass* cls =
        addBody("Structs", "struct T { var int Base; };\n"
                           "struct S expands T { var int X; var() float Y; struct Inner { var int A; }; "
                           "var string Name; };\nvar S Value;\nvar T Plain;\n");
    ASSERT_TRUE(compile()) << firstError();
    auto* t = field<UStruct>(cls, "T");
    auto* s = field<UStruct>(cls, "S");
    ASSERT_NE(s, nullptr);
    // A struct may name a parent that was declared earlier in the same class.
    EXPECT_EQ(s->superField, t);
    auto* y = field<UProperty>(s, "Y");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->propertyFlags & 0x1u, 0x1u);
    // Empty parentheses inside a struct give the struct's name as category, where a variable of
    // the class gets the class's name.
    EXPECT_EQ(y->category, Name("S"));
    auto* inner = field<UStruct>(s, "Inner");
    ASSERT_NE(inner, nullptr);
    // A nested struct belongs to the struct around it and not to the class.
    EXPECT_EQ(inner->outer, s);
    // A struct with a string member owns memory; one with ints only does not.
    EXPECT_TRUE(field<UProperty>(cls, "Value")->propertyFlags & 0x400000);
    EXPECT_FALSE(field<UProperty>(cls, "Plain")->propertyFlags & 0x400000);
}

TEST_F(SmallDeclarationTest, StructMessagesAndStructsThatWouldHoldThemselves) {
    // A struct already counts as known while its own body is read, so a member of its own type is
    // found and refused, also one level down through Inner. Inside a struct the parentheses after
    // var have to be empty, which is why a named category reports a missing bracket. In the last
    // case the source ends within the body, so the word found is empty.
    struct Case {
        const char* line;
        const char* error;
    } cases[] = {
        {"struct S { int X; };", "'struct': Expecting 'Var', got 'int'"},
        {"struct S expands NoSuch { };", "'expands': Can't find base struct 'NoSuch'"},
        {"var int I; struct S expands I { };", "'expands': expecting Struct, got IntProperty"},
        {"struct S { var(Cat) int X; };", "Missing ')' in Editable 'struct' member variable"},
        {"struct S { var int X };", "Missing ';' in 'struct'"},
        {"struct S { var S Again; };", "Struct 'S' cannot contain itself"},
        {"struct S { struct Inner { var S Back; }; };", "Struct 'S' cannot contain itself"},
        {"struct S expands { };", "'struct': Missing parent struct after 'Expands'"},
        {"struct S { var int X;", "'struct': Expecting 'Var', got ''"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        log.clear();
        EXPECT_EQ(errorOf(c.line), c.error);
    }
    // A dynamic array of the struct itself has a finite size.
    EXPECT_EQ(errorOf("struct Node { var array<Node> Children; var int Value; };"), "(no error)");
}

// Type declarations nested deeper than the compiler walks recursively are
// refused with a message instead of running the stack out (in the compiler,
// in struct layout and in the defaults text).
TEST_F(SmallDeclarationTest, TypesNestedTooDeeplyAreRefused) {
    // Joins piece(0) to piece(count - 1) into one text.
    auto repeat = [](int count, auto piece) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += piece(i);
        return text;
    };
    // Struct S<i> holds S<i-1> as a member or as its parent.
    auto chain = [&](int count, bool parent) {
        // S0 counts as the first level, so a chain of 32 ends at S31. For example, chain(2, false)
        // gives S0, then S1 with a member of type S0, then a variable X of type S1; with parent
        // set, S1 expands S0 instead.
        return "struct S0 { var string T; };\n" +
               repeat(count - 1,
                      [&](int i) {
                          const std::string self = "S" + std::to_string(i + 1),
                                            below = "S" + std::to_string(i);
                          return parent ? "struct " + self + " expands " + below + " { var int B; };\n"
                                        : "struct " + self + " { var " + below + " A; };\n";
                      }) +
               "var S" + std::to_string(count - 1) + " X;\n";
    };
    auto nested = [&](int count) {
        // Opens all the structs inside one another before closing any, so the depth equals the
        // count.
        return repeat(count, [](int i) { return "struct N" + std::to_string(i) + " {\n"; }) +
               repeat(count, [](int) { return std::string("};\n"); });
    };
    auto arrays = [&](int count) {
        // The blank after each closing bracket keeps them separate; arrays(2) gives "var
        // array<array<int> > A;" apart from spacing.
        return "var " + repeat(count, [](int) { return std::string("array<"); }) + "int" +
               repeat(count, [](int) { return std::string("> "); }) + " A;";
    };
    const std::string tooDeep = "Declaration is nested too deeply (more than 32 levels)";
    // 32 and 33 lie on either side of the limit. S32 is the 33rd struct of a chain, so the message
    // names it whether 33 or 5000 follow one another. Two nested arrays are refused for being
    // nested at all, but with 5000 the depth limit is met first.
    struct Case {
        std::string body;
        std::string error;
    } cases[] = {
        {chain(32, false), "(no error)"},
        {chain(33, false), "Struct 'S32' is nested too deeply (more than 32 levels)"},
        {chain(5000, false), "Struct 'S32' is nested too deeply (more than 32 levels)"},
        {chain(32, true), "(no error)"},
        {chain(5000, true), "Struct 'S32' is nested too deeply (more than 32 levels)"},
        {nested(32), "(no error)"},
        {nested(5000), tooDeep},
        {arrays(2), "Arrays within arrays not supported"},
        {arrays(5000), tooDeep},
    };
    for (const Case& c : cases) {
        // Some of these texts hold thousands of declarations, so a failure shows just the
        // beginning.
        SCOPED_TRACE(c.body.substr(0, 80));
        log.clear();
        EXPECT_EQ(errorOf(c.body), c.error);
    }
}

TEST_F(SmallDeclarationTest, StatesTheirFlagsParentsAndDuplicates) {
    UClass* base = addBody("StateBase", "state Shared { }\nstate Other { }\n");
    // Shared repeats a state of the parent class, Idle is new, and Child names its parent state in
    // the same class. The three together cover the ways a state can get its parent or go without
    // one.
    UClass* cls =
        addBody("States", "auto simulated state() Idle { }\nstate Shared { }\nstate Child expands Idle { }\n",
                "StateBase");
    ASSERT_TRUE(compile()) << firstError();
    auto* idle = field<UState>(cls, "Idle");
    ASSERT_NE(idle, nullptr);
    // Three bits, one each for auto, simulated and the empty parentheses after state.
    EXPECT_EQ(idle->stateFlags, 0x7u);
    // A state that has a namesake in the parent class gets it as its parent without any expands.
    EXPECT_EQ(field<UState>(cls, "Shared")->superField, field<UState>(base, "Shared"));
    EXPECT_EQ(field<UState>(cls, "Child")->superField, idle);

    // Shared already has a parent through the class, so naming another with expands is refused.
    // Two states of one name clash within a class, and a variable of that name blocks a state as
    // well. The last two lines put declarations inside a state that are not allowed there.
    struct Case {
        const char* line;
        const char* error;
    } cases[] = {
        {"state S { }\nstate S { }", "Duplicate state 'S'"},
        {"state Shared expands Other { }",
         "'Expands' not allowed here: state 'Shared' overrides version in parent class"},
        {"state S expands Missing { }", "'expands': Parent state 'Missing' not found"},
        {"var int X; state X { }", "'state': expecting State, got IntProperty"},
        {"state { }", "Missing state name"},
        {"state S ;", "Missing '{' in 'State'"},
        {"state S { state T { } }", "'State' is not allowed here"},
        {"state S { replication { } }", "'Replication' is not allowed here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        log.clear();
        // Each line is compiled in a class below StateBase; without that parent, Shared would
        // override nothing and its case would not arise.
        EXPECT_EQ(errorOf(c.line, "StateBase"), c.error);
    }
}

} // namespace
} // namespace vc::test
