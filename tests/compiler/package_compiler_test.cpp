/*
 * Follows a package from raw source text to compiled classes. addClass scans the header, creates
 * or reuses the class and splits off its default properties; compile then parses the added
 * classes, runs the collected #exec lines and compiles, reporting through the log callback and an
 * error count. A parent may be named before its source is added, so the tests also cover
 * placeholders, repeated adds and cycles. Classes have to be added before compile, and the flag
 * bits 0x12 tell whether a class got through it.
 */
#include "compiler/script_compiler.h"
#include "tests/compiler/package_fixture.h"

#include "engine/core/state.h"

#include "engine/core/erasure.h"

#include <gtest/gtest.h>

namespace vc::test {
namespace {

using compiler::findIgnoreCase;
using compiler::wordAt;

TEST(HeaderText, WordAtAndFindIgnoreCase) {
    // The scan skips blanks and tabs from the given position, so 5, just after "class", still
    // finds "Foo". At or past the end of the text it returns an empty word.
    EXPECT_EQ(wordAt("class  \tFoo expands", 5), "Foo");
    EXPECT_EQ(wordAt("abc", 3), "");
    EXPECT_EQ(wordAt("abc", 9), "");
    EXPECT_EQ(findIgnoreCase("A CLASS b", "class"), 2u);
    // An empty search text matches at position 0.
    EXPECT_EQ(findIgnoreCase("abc", ""), 0u);
    EXPECT_EQ(findIgnoreCase("abc", "x"), std::string::npos);
}

class AddClassTest : public PackageCompileTest {};

TEST_F(AddClassTest, HeaderScanFindsClassAndParentOnOneOrTwoLines) {
    // The commented header comes first and names other classes; A and B in the result show that
    // the scan passed over it.
    UClass* a = add("A", "// class X expands Y\nclass A expands B;\n");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->name, Name("A"));
    ASSERT_NE(a->superField, nullptr);
    EXPECT_EQ(a->superField->name, Name("B"));
    EXPECT_EQ(a->outer, package);
    EXPECT_EQ(a->objectFlags, 0x80004u);
    // The comment stays in the script text.
    EXPECT_EQ(a->scriptText->text, "// class X expands Y\r\nclass A expands B;\r\n");

    UClass* c = add("C", "class C\r\n    extends B;");
    ASSERT_NE(c, nullptr);
    // Neither header supplies B's source, yet both children share one parent object. The second
    // header also shows that "extends" is accepted and may stand on the next line.
    EXPECT_EQ(c->superField, a->superField);
}

TEST_F(AddClassTest, BadDefinitionsAreLoggedCountedAndChangeNothing) {
    size_t objectCount = objects::allObjects().size();
    // "X;" is read as the name with the semicolon attached, and no parent follows, hence the
    // 'X;'/'' in the message.
    EXPECT_EQ(add("X", "class X;\n"), nullptr);
    EXPECT_EQ(add("Y", "// nothing here\n"), nullptr);
    EXPECT_TRUE(logged("Bad class definition 'X;'/'' in Classes/X.vsc"));
    EXPECT_TRUE(logged("Bad class definition ''/'' in Classes/Y.vsc"));
    EXPECT_EQ(compiler->errorCount(), 2);
    // A rejected header leaves neither a class nor a placeholder parent behind.
    EXPECT_EQ(objects::allObjects().size(), objectCount);
    // Only Object may stand without a parent.
    EXPECT_NE(compiler->addClass("class Object native;\n", "Classes/Object.vsc"), nullptr);
}

TEST_F(AddClassTest, NameMismatchIsLoggedAndTheClassStillAdded) {
    UClass* cls = compiler->addClass("class Other expands Object;\n", "Classes/Stem.vsc");
    ASSERT_NE(cls, nullptr);
    // The name in the header wins over the file's stem, and the mismatch is only a log line that
    // does not raise the error count.
    EXPECT_TRUE(logged("Script vs. class name mismatch (Stem/Other)"));
    EXPECT_EQ(cls->name, Name("Other"));
    EXPECT_EQ(compiler->errorCount(), 0);
}

TEST_F(AddClassTest, DefaultPropertiesBlockGoesToTheDefaultsTextOnly) {
    UClass* cls =
        add("D", "class D expands Object;\nvar int A;\ndefaultproperties\n{\n    A=1\n  B=2\n}\nvar int "
                 "After;\ndefaultpropertiesX\n");
    ASSERT_NE(cls, nullptr);
    // The stored block keeps the opening brace and the indentation but not the closing brace.
    // Lines get CR LF endings whatever the source used.
    EXPECT_EQ(compiler->state().defaultsText[cls], "{\r\n    A=1\r\n  B=2\r\n");
    // Source after the block stays in the script, and "defaultpropertiesX" shows that the keyword
    // must match as a whole word.
    EXPECT_EQ(cls->scriptText->text,
              "class D expands Object;\r\nvar int A;\r\nvar int After;\r\ndefaultpropertiesX\r\n");
}

TEST_F(AddClassTest, PlaceholderParentIsReusedWhenItsSourceArrives) {
    UClass* actor = engineClass("Actor");
    UClass* child = addBody("Child", "", "Parent");
    ASSERT_NE(child, nullptr);
    auto* placeholder = dynamic_cast<UClass*>(child->superField);
    ASSERT_NE(placeholder, nullptr);
    // A null script text and a null superclass mark a parent that has been named but not yet
    // added.
    EXPECT_EQ(placeholder->scriptText, nullptr);
    EXPECT_EQ(placeholder->superField, nullptr);

    UClass* parent = addBody("Parent", "", "Actor");
    // The same object is filled in rather than replaced, so the pointer that Child already holds
    // stays correct.
    EXPECT_EQ(parent, placeholder);
    EXPECT_EQ(parent->superField, actor);
    ASSERT_NE(parent->scriptText, nullptr);
}

TEST_F(AddClassTest, SecondAddReplacesTextDefaultsAndPathAndDropsTheDefaultObject) {
    UClass* first = addBody("Again", "var int A;\n");
    // Compiling first creates the default object and the compiled state which the second add must
    // discard.
    ASSERT_TRUE(compile());
    ASSERT_NE(first->defaultObject, nullptr);
    UObject* oldDefaults = first->defaultObject.get();
    UTextBuffer* oldText = first->scriptText;

    UClass* second = compiler->addClass("class Again expands Object;\nvar int B;\ndefaultproperties\n{\n}\n",
                                        "Other/Again.vsc");
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->defaultObject, nullptr);
    // The class lets go of its old default object, which is marked for removal but still readable
    // here.
    EXPECT_TRUE(oldDefaults->pendingKill);
    EXPECT_NE(second->scriptText, oldText);
    EXPECT_EQ(compiler->state().sourcePaths[second], "Other/Again.vsc");
    EXPECT_EQ(compiler->state().defaultsText[second], "{\r\n");
    // The class has to go through linking and compiling again, so the linked mark and both 0x12
    // bits are cleared while the class object stays the same.
    EXPECT_FALSE(second->linked);
    EXPECT_EQ(second->classFlags & 0x12u, 0u);
}

TEST_F(AddClassTest, AClassCannotDeriveFromItselfOrItsSubclasses) {
    // Through placeholders: A expands B, then B expands A.
    ASSERT_NE(addBody("A", "", "B"), nullptr);
    // B already exists as A's placeholder parent. Accepting A as its superclass would close a
    // loop, so the definition is refused.
    EXPECT_EQ(addBody("B", "", "A"), nullptr);
    EXPECT_TRUE(logged("Bad class definition 'B'/'A' in Classes/B.vsc"));
    EXPECT_EQ(add("Self", "class Self expands Self;\n"), nullptr);
    EXPECT_EQ(compiler->errorCount(), 2);
    // The tree stays walkable.
    EXPECT_FALSE(compile());
}

class CompileTest : public PackageCompileTest {};

TEST_F(CompileTest, ParsesAndCompilesDeclarationsAndRebuildsDefaults) {
    UClass* cls =
        addBody("Decl", "var int A;\nvar() string S;\nconst Ten = 10;\nenum EColour { Red, Green };\n"
                        "struct Pair { var int X; var byte Y; };\nstate Idle { }\n");
    ASSERT_TRUE(compile()) << firstError();
    // Both bits are set after a successful run; the failing test below expects neither.
    EXPECT_EQ(cls->classFlags & 0x12u, 0x12u);
    ASSERT_NE(cls->defaultObject, nullptr);
    EXPECT_GT(cls->size, objectClass()->size);
    EXPECT_TRUE(logged("Parsing Decl"));
    EXPECT_TRUE(logged("Compiling Decl"));
    auto* idle = field<UState>(cls, "Idle");
    ASSERT_NE(idle, nullptr);
    // The state's code is its stop token.
    EXPECT_EQ(idle->script, std::vector<uint8_t>{0x08});
    // The class depends on itself and its superclass.
    ASSERT_EQ(cls->dependencies.size(), 2u);
    // The class itself comes first in its dependency list and the superclass second.
    EXPECT_EQ(cls->dependencies[0].dependencyClass, cls);
    EXPECT_EQ(cls->dependencies[1].dependencyClass, objectClass());
    EXPECT_EQ(cls->packageImports.front(), Name("ScriptTest"));
    EXPECT_EQ(compiler->errorCount(), 0);
}

TEST_F(CompileTest, ErrorsNameFileAndLineAndStopTheWalk) {
    UClass* bad = addBody("Bad", "var int A;\nvar int A;\n");
    // Later is sound by itself but derives from Bad, so the failure in Bad must leave it
    // uncompiled too and add no second error.
    UClass* later = addBody("Later", "var int B;\n", "Bad");
    EXPECT_FALSE(compile());
    EXPECT_TRUE(logged("Classes/Bad.vsc(3) : Error, Variable declaration: 'A' already defined"));
    EXPECT_EQ(compiler->errorCount(), 1);
    EXPECT_EQ(bad->classFlags & 0x12u, 0u);
    EXPECT_EQ(later->classFlags & 0x12u, 0u);
}

TEST_F(CompileTest, NestAndEndOfTextMessages) {
    struct Case {
        const char* source;
        const char* error;
    } cases[] = {
        {"/* class Probe expands Object; */\n", "Missing 'Class' definition"},
        {"class Probe expands Object;\nstate S {\n", "Unexpected end of script in 'State' block"},
        {"class Probe expands Object;\nclass Probe expands Object;\n", "Unexpected 'class'"},
        {"class Probe expands Object;\nvar int A\n", "Missing ';'"},
        {"class Probe expands Object;\nvar int A }\n", "Missing ';' before '}'"},
        {"var int A;\nclass Probe expands Object;\n", "'Var' is not allowed before the Class definition"},
        {"class Probe expands Object;\nreplication {\n", "Unexpected end of file at end of 'Replication'"},
        {"class Probe expands Object;\n#error\n", "#Error directive encountered"},
        {"class Probe expands Object;\n#foo\n", "Unrecognized compiler directive foo"},
        {"class Probe expands Object;\n#\n", "Missing compiler directive after '#'"},
        {"class Probe expands Object;\n#exec\n", "'#Exec': missing command line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // The log and the compiler are renewed for each case, so an error of the previous source
        // cannot be taken for this one's.
        log.clear();
        compiler = std::make_unique<compiler::PackageCompiler>(
            package, [this](const std::string& line) { log.push_back(line); });
        add("Probe", c.source);
        EXPECT_FALSE(compile());
        EXPECT_EQ(firstError(), c.error);
    }
}

TEST_F(CompileTest, ExecLinesRunBetweenThePassesAsWarnings) {
    addBody("Exec", "#exec OBJ LOAD PACKAGE=Foo\n#exec TEXTURE EXPORT NAME=X FILE=x.pcx // imported\n"
                    "#call something\n#exec OBJ LOAD FILE=NoSuchPackage.vtx\nvar int A;");
    // Failed or unsupported #exec commands are warnings, so compile still succeeds with an error
    // count of 0.
    EXPECT_TRUE(compile()) << firstError();
    EXPECT_TRUE(logged("Warning: OBJ LOAD: missing FILE="));
    // The logged command ends before "// imported": a trailing comment is not part of the command
    // line.
    EXPECT_TRUE(logged("Warning: unsupported #exec TEXTURE EXPORT NAME=X FILE=x.pcx"));
    EXPECT_TRUE(logged("Warning: OBJ LOAD could not load NoSuchPackage.vtx"));
    EXPECT_EQ(compiler->errorCount(), 0);
    // The lines are used up by the run, so a later compile would not repeat them.
    EXPECT_TRUE(compiler->state().execLines.empty());
}

TEST_F(CompileTest, TheParsePassSkipsCodeWithoutReadingItsLiterals) {
    UClass* cls =
        addBody("Skips", "state S {\n    Texture'No.Such'.X = ArrayCount(Nothing);\n}\nstate T { }\n");
    compiler::ScriptCompiler script(compiler->state());
    // Calling compileClass directly with pass 0 runs the parse pass alone; the package's compile
    // would go on to the code.
    EXPECT_TRUE(script.compileClass(cls, 0)) << firstError();
    auto* s = field<UState>(cls, "S");
    ASSERT_NE(s, nullptr);
    // The code starts at the first statement.
    EXPECT_EQ(s->line, 3);
    // The position indexes the stored text with its CR LF endings, not the source as it was handed
    // in.
    EXPECT_EQ(cls->scriptText->text.compare(size_t(s->textPos), 7, "Texture"), 0);
}

TEST_F(CompileTest, AFailedParseKeepsItsExecLinesUnrun) {
    // The #exec line is collected before the duplicate A ends the parse, so it is still waiting
    // when compile returns.
    addBody("Early", "#exec TEXTURE IMPORT NAME=X\nvar int A;\nvar int A;\n");
    EXPECT_FALSE(compile());
    EXPECT_EQ(compiler->state().execLines.size(), 1u);
    // Running the line would have logged a warning, so a log without any shows that it was not
    // run.
    for (const std::string& line : log)
        EXPECT_EQ(line.find("Warning"), std::string::npos) << line;
}

} // namespace
} // namespace vc::test
