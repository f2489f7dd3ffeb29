/*
 * Exercises making script classes from a template and loading them from source files, through the
 * workspace the fixture provides. A typical test notes how many objects are registered, calls
 * newClass or loadClass, then checks the returned class, the messages, the changed set and the
 * object registry. Two kinds of failure are told apart: a refusal makes no objects, so the count
 * stays equal, while a failed compile leaves its objects registered but pending kill. The count
 * therefore has to be taken before the call under test.
 */
#include "engine/core/directories.h"
#include "engine/core/text_buffer.h"
#include "tests/workspace/workspace_fixture.h"

#include <stdexcept>

namespace vc::test {
namespace {

namespace fs = std::filesystem;

using ClassFiles = WorkspaceTest;

// Expected text of the rule that newClass writes above and below the line with the class name.
const std::string Banner = "//=============================================================================";

// The live classes of that name.
std::vector<UClass*> liveClassesNamed(const std::string& name) {
    // Rolled-back classes stay registered with pendingKill set, so they have to be filtered out
    // here. An empty slot needs no check of its own, because dynamic_cast of a null pointer gives
    // null. The name comparison is case-sensitive.
    std::vector<UClass*> found;
    for (UObject* object : objects::allObjects())
        if (auto* cls = dynamic_cast<UClass*>(object); cls && !cls->pendingKill && cls->name.toString() == name)
            found.push_back(cls);
    return found;
}

// Returns a reference into the object's own property storage, so a test can write through it as
// well as read. Only a missing property is detected, by throwing; the caller must name one that
// really holds a float.
float& floatOf(UObject* object, const char* property) {
    uint8_t* at = object->propertyValue(Name(property), 0);
    if (!at) throw std::logic_error(std::string("no float ") + property);
    return *reinterpret_cast<float*>(at);
}

// Every object registered from `first` on inside the package (the package
// itself aside) is pending kill; the class of that name was among them.
void expectNothingLiveIn(const std::string& package, size_t first, const std::string& className) {
    // Remembers whether the class turned up at all. Without it, a run that failed before making
    // the class would pass with nothing checked.
    bool classSeen = false;
    for (size_t i = first; i < objects::allObjects().size(); ++i) {
        UObject* object = objects::allObjects()[i];
        // Slots can be empty, and an object without an outer is a package itself. Objects of other
        // packages are skipped, so a parent class loaded along the way may stay live.
        if (!object || !object->outer || object->outermost()->name.toString() != package) continue;
        EXPECT_TRUE(object->pendingKill) << object->pathName();
        if (auto* cls = dynamic_cast<UClass*>(object); cls && cls->name.toString() == className) {
            classSeen = true;
            // A failed ASSERT leaves only this helper, not the calling test, which goes on with
            // its next statement.
            ASSERT_NE(cls->scriptText, nullptr);
            EXPECT_TRUE(cls->scriptText->pendingKill);
            // The default object is checked only if the class got as far as having one.
            if (cls->defaultObject) {
                EXPECT_TRUE(cls->defaultObject->pendingKill);
            }
        }
    }
    EXPECT_TRUE(classSeen) << className;
}

TEST_F(ClassFiles, NewClassIsMadeFromTheTemplateInMemoryOnly) {
    UClass* actor = classOf("Engine.Actor");
    UClass* bar = workspace.newClass("MyPkg", "Bar", actor);
    ASSERT_NE(bar, nullptr) << testing::PrintToString(texts());
    // The whole list can be compared because it holds the messages of the latest operation only.
    // The later tests rely on this after several calls in a row.
    EXPECT_EQ(texts(), std::vector<std::string>{"Created MyPkg.Bar"});
    EXPECT_FALSE(workspace.messages().back().isError);
    EXPECT_EQ(bar->pathName(), "MyPkg.Bar");
    EXPECT_EQ(bar->superField, actor);
    EXPECT_TRUE(bar->classFlags & ClassFlags::Compiled);
    ASSERT_NE(bar->scriptText, nullptr);
    // The template uses CRLF line ends, and its header names the parent as plain Actor, without
    // the package.
    EXPECT_EQ(bar->scriptText->text, Banner + "\r\n// Bar.\r\n" + Banner + "\r\nclass Bar expands Actor;\r\n");
    // The new class counts as changed at once, while its source exists only in memory: no package
    // folder appears in the user data directory.
    EXPECT_EQ(workspace.changedClasses(), std::set<UClass*>{bar});
    EXPECT_FALSE(fs::exists(userDataDirectory() / "MyPkg"));

    // Underscore first, digits later; below a class of another script package.
    UClass* second = workspace.newClass("MyPkg", "_Foo2", base);
    ASSERT_NE(second, nullptr) << testing::PrintToString(texts());
    EXPECT_EQ(second->superField, base);
    EXPECT_EQ(workspace.changedClasses().size(), 2u);
}

TEST_F(ClassFiles, NewClassRefusalsCreateNothing) {
    UClass* actor = classOf("Engine.Actor");
    const std::string badName = "Error, invalid package or class name";
    const std::string noScript = "Error, parent class has no script";
    struct Case {
        std::string package, name;
        UClass* parent;
        std::string message;
    } cases[] = {
        {"MyPkg", "2Bar", actor, badName},      {"MyPkg", "a b", actor, badName},
        {"MyPkg", "a.b", actor, badName},       {"MyPkg", "", actor, badName},
        {"MyPkg", "Bar\x80", actor, badName},   {"../MyPkg", "Bar", actor, badName},
        {"MyPkg", "Bar", nullptr, noScript},    {"MyPkg", "Bar", bare, noScript},
        {"MyPkg", "actor", base, "Error, class Engine.Actor already exists"},
        {"MyPkg", "MID", base, "Error, class WsShapes.Mid already exists"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package + "." + c.name);
        // Taken anew for each case. An unchanged count is stricter than a check for live classes,
        // since a rollback would leave pending-kill objects behind and raise it.
        const size_t count = objects::allObjects().size();
        EXPECT_EQ(workspace.newClass(c.package, c.name, c.parent), nullptr);
        EXPECT_EQ(texts(), std::vector<std::string>{c.message});
        EXPECT_TRUE(workspace.messages().back().isError);
        EXPECT_EQ(objects::allObjects().size(), count);
    }
    EXPECT_TRUE(workspace.changedClasses().empty());
}

// Replaces the compiler factory to make the run fail in two ways, then puts the real one back and
// creates the same class. The dead Bar objects of the failed runs must not block that name.
TEST_F(ClassFiles, NewClassThatFailsIsRolledBackAndCanBeMadeAgain) {
    UClass* actor = classOf("Engine.Actor");
    // A second class beside Bar that does not compile fails the run, and an
    // exception in the middle of it does too.
    struct Case {
        const char* what;
        editor::ScriptWorkspace::CompilerFactory factory;
        std::string error;
    } cases[] = {
        {"compile errors",
         [](UObject* package, compiler::LogSink log) {
             // Broken joins the same compile as Bar, so its error has to take Bar down too. The
             // unknown type stands on the second line of its source, hence the "(2)" in the
             // expected message.
             auto made = std::make_unique<compiler::PackageCompiler>(package, std::move(log));
             made->addClass("class Broken expands Object;\r\nvar NoSuchType X;\r\n", "Classes/Broken.vsc");
             return made;
         },
         "Classes/Broken.vsc(2) : Error, "},
        {"an exception",
         [](UObject* package, compiler::LogSink log) {
             // Throws from inside the log callback, at the first line that reports compiling, so
             // the exception passes through the compiler while it is at work.
             return std::make_unique<compiler::PackageCompiler>(package, [log](const std::string& line) {
                 if (line.starts_with("Compiling ")) throw std::runtime_error("out of memory");
                 log(line);
             });
         },
         "Error, out of memory"},
    };
    const auto realCompiler = workspace.makeCompiler;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        workspace.makeCompiler = c.factory;
        const size_t first = objects::allObjects().size();
        EXPECT_EQ(workspace.newClass("MyPkg", "Bar", actor), nullptr);
        std::vector<std::string> lines = texts();
        // Guards the index below: with fewer than two messages, the unsigned size() - 2 would wrap
        // around.
        ASSERT_GE(lines.size(), 2u);
        // The cause comes next to last and the summary last. texts() and messages() run in
        // parallel, so the same index finds the error flag of that line.
        EXPECT_TRUE(lines[lines.size() - 2].starts_with(c.error)) << testing::PrintToString(lines);
        EXPECT_TRUE(workspace.messages()[lines.size() - 2].isError);
        EXPECT_EQ(lines.back(), "Failure: class Bar was not created");
        EXPECT_TRUE(workspace.messages().back().isError);
        expectNothingLiveIn("MyPkg", first, "Bar");
        EXPECT_TRUE(workspace.changedClasses().empty());
    }
    workspace.makeCompiler = realCompiler;
    UClass* bar = workspace.newClass("MyPkg", "Bar", actor);
    ASSERT_NE(bar, nullptr) << testing::PrintToString(texts());
    // The registry still holds the Bars of both failed runs; only the new one may be live.
    EXPECT_EQ(liveClassesNamed("Bar"), std::vector<UClass*>{bar});
    EXPECT_TRUE(liveClassesNamed("Broken").empty());
}

// The package comes from the folder above the Classes folder, whose name is matched without regard
// to case.
TEST_F(ClassFiles, LoadedSourceInAClassesFolderJoinsThatPackage) {
    const fs::path file = sandboxDir() / "src" / "MyPkg" / "cLaSsEs" / "Foo.vsc";
    writeTextFile(file, workspaceSource("MyPkg", "Foo"));
    UClass* foo = workspace.loadClass(file);
    ASSERT_NE(foo, nullptr) << testing::PrintToString(texts());
    EXPECT_EQ(foo->pathName(), "MyPkg.Foo");
    EXPECT_EQ(lastText(), "Loaded MyPkg.Foo from " + file.string());
    EXPECT_FALSE(workspace.messages().back().isError);
    EXPECT_EQ(workspace.changedClasses(), std::set<UClass*>{foo});
    // Reading the value from the default object shows that the defaults in the source were
    // applied, not just the declarations.
    EXPECT_EQ(floatOf(foo->defaultObject.get(), "Speed"), 1.5f);
}

// Same source as in the test above, but with no Classes folder over the file; the class then lands
// in MyLevel.
TEST_F(ClassFiles, LoadedSourceElsewhereJoinsMyLevel) {
    const fs::path file = sandboxDir() / "src" / "Foo.vsc";
    writeTextFile(file, workspaceSource("MyPkg", "Foo"));
    UClass* foo = workspace.loadClass(file);
    ASSERT_NE(foo, nullptr) << testing::PrintToString(texts());
    EXPECT_EQ(foo->pathName(), "MyLevel.Foo");
    EXPECT_EQ(lastText(), "Loaded MyLevel.Foo from " + file.string());
}

// The cases are a file name that is no valid class name ("Foo.bar"), a missing file, a folder with
// a source file's name, and a header that names an existing class.
TEST_F(ClassFiles, LoadRefusalsCreateNothing) {
    const fs::path dotted = sandboxDir() / "src" / "MyPkg" / "Classes" / "Foo.bar.vsc";
    writeTextFile(dotted, workspaceSource("MyPkg", "Foo"));
    const fs::path missing = sandboxDir() / "src" / "MyPkg" / "Classes" / "Gone.vsc";
    const fs::path folder = sandboxDir() / "src" / "MyPkg" / "Classes" / "Dir.vsc";
    fs::create_directories(folder);
    // The header names a class of the package other than the file does.
    const fs::path other = sandboxDir() / "src" / "WsShapes" / "Classes" / "Foo.vsc";
    writeTextFile(other, "class Base expands Object;\r\nvar int Z;\r\n");
    // Copies of the pointers held before the loads. If the stray Base source were compiled over
    // the existing class, its property list or its text buffer would differ afterwards.
    const std::vector<UProperty*> baseProperties = base->properties;
    UTextBuffer* baseText = base->scriptText;
    const std::pair<fs::path, std::string> cases[] = {
        {dotted, "Error, invalid package or class name for " + dotted.string()},
        {missing, "Error, cannot open " + missing.string()},
        {folder, "Error, cannot open " + folder.string()},
        {other, "Error, class WsShapes.Base already exists"},
    };
    for (const auto& [file, message] : cases) {
        SCOPED_TRACE(file.string());
        // Loading every class first may make objects; the refusal makes none.
        workspace.loadAllClasses();
        const size_t count = objects::allObjects().size();
        EXPECT_EQ(workspace.loadClass(file), nullptr);
        EXPECT_EQ(texts(), std::vector<std::string>{message});
        EXPECT_TRUE(workspace.messages().back().isError);
        EXPECT_EQ(objects::allObjects().size(), count);
    }
    EXPECT_EQ(base->properties, baseProperties);
    EXPECT_EQ(base->scriptText, baseText);
    EXPECT_TRUE(workspace.changedClasses().empty());
}

// Here the source can be read and its names are valid, so the failure comes only when the
// superclass is looked up, after Foo has been made.
TEST_F(ClassFiles, LoadWithAnUnknownParentIsRolledBack) {
    const fs::path file = sandboxDir() / "src" / "MyPkg" / "Classes" / "Foo.vsc";
    writeTextFile(file, "class Foo expands NoSuch;\r\nvar int A;\r\n");
    const size_t first = objects::allObjects().size();
    EXPECT_EQ(workspace.loadClass(file), nullptr);
    std::vector<std::string> lines = texts();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Error, superclass NoSuch of class Foo not found");
    EXPECT_EQ(lines.back(), "Failure: " + file.string() + " was not loaded");
    EXPECT_TRUE(workspace.messages().back().isError);
    expectNothingLiveIn("MyPkg", first, "Foo");
    // The lookup must not leave a live class standing in for the parent it could not find.
    EXPECT_TRUE(liveClassesNamed("NoSuch").empty());

    // The rolled-back class no longer counts as existing.
    writeTextFile(file, workspaceSource("MyPkg", "Foo"));
    ASSERT_NE(workspace.loadClass(file), nullptr) << testing::PrintToString(texts());
    EXPECT_EQ(liveClassesNamed("Foo").size(), 1u);
}

// The parent resolves and the unknown property type then fails the compile. Rollback is limited to
// what was made in MyPkg, so Core.Commandlet stays usable.
TEST_F(ClassFiles, FailedLoadKeepsTheParentItLoadedFromAnotherPackage) {
    const fs::path file = sandboxDir() / "src" / "MyPkg" / "Classes" / "Foo.vsc";
    writeTextFile(file, "class Foo expands Commandlet;\r\nvar NoSuchType X;\r\n");
    const size_t first = objects::allObjects().size();
    EXPECT_EQ(workspace.loadClass(file), nullptr);
    EXPECT_EQ(lastText(), "Failure: " + file.string() + " was not loaded");
    expectNothingLiveIn("MyPkg", first, "Foo");
    UClass* parent = objects::findClass("Core.Commandlet");
    ASSERT_NE(parent, nullptr);
    EXPECT_FALSE(parent->pendingKill);
}

TEST_F(ClassFiles, LoadOfAnExistingScriptClassRecompilesIt) {
    UClass* foo = compileMyPkg();
    UObject* thing = make(foo, "FooThing");
    // Differs from the class default of 1.5, so an instance that was reset by the recompile would
    // show up below.
    floatOf(thing, "Speed") = 4.25f;
    const fs::path file = sandboxDir() / "src" / "MyPkg" / "Classes" / "Foo.vsc";
    writeTextFile(file, replaced(workspaceSource("MyPkg", "Foo"), "var Foo Next;", "var Foo Next;\r\nvar int Extra;"));
    // The very same class object comes back, which keeps pointers to it valid. The live instance
    // keeps its 4.25 although the class gained the property Extra.
    EXPECT_EQ(workspace.loadClass(file), foo);
    EXPECT_EQ(texts(), (std::vector<std::string>{"Success: Compiled 1 class(es)",
                                                 "Loaded MyPkg.Foo from " + file.string()}));
    EXPECT_NE(foo->findProperty(Name("Extra")), nullptr);
    EXPECT_EQ(floatOf(thing, "Speed"), 4.25f);
    EXPECT_EQ(liveClassesNamed("Foo"), std::vector<UClass*>{foo});

    // The same name in another package, or a class without script, is not replaced.
    const fs::path elsewhere = sandboxDir() / "src" / "OtherPkg" / "Classes" / "Foo.vsc";
    writeTextFile(elsewhere, workspaceSource("MyPkg", "Foo"));
    const fs::path scriptless = sandboxDir() / "src" / "WsShapes" / "Classes" / "Bare.vsc";
    writeTextFile(scriptless, "class Bare expands Object;\r\n");
    // The first file sits in OtherPkg, but Foo already lives in MyPkg. The second names the right
    // package, but Bare has no script text to recompile. Both are refused as existing classes.
    for (const auto& [path, message] : {std::pair{elsewhere, "Error, class MyPkg.Foo already exists"},
                                        std::pair{scriptless, "Error, class WsShapes.Bare already exists"}}) {
        EXPECT_EQ(workspace.loadClass(path), nullptr);
        EXPECT_EQ(texts(), std::vector<std::string>{message});
    }
    EXPECT_EQ(bare->scriptText, nullptr);
    EXPECT_EQ(liveClassesNamed("Foo"), std::vector<UClass*>{foo});
}

} // namespace
} // namespace vc::test
