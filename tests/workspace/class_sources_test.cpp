/*
 * Tests how the script workspace ties classes to source files, package data and the object list.
 * Tests that need more than the fixture's classes build small packages first, then call one
 * workspace operation and read flags and texts straight from the class objects. The discard test
 * depends on order: it notes the length of the global object list before compiling, and that index
 * later separates new objects from older ones.
 */
#include "engine/core/directories.h"
#include "engine/core/linker.h"
#include "engine/core/text_buffer.h"
#include "tests/support/mod_package.h"
#include "tests/workspace/workspace_fixture.h"

namespace vc::test {
namespace {

using ClassSources = WorkspaceTest;

TEST_F(ClassSources, SourcePathKeepsTheRegistryCase) {
    // The class is registered in one casing and looked up in another, so a path built from the
    // lookup text would end in mixedname.vsc and fail.
    ASSERT_NE(compileScriptPackage("MixedPkg", {{"MiXedName", "class MiXedName expands Object;\n"}}), nullptr);
    UClass* mixed = classOf("MixedPkg.mixedname");
    EXPECT_EQ(workspace.classSourcePath(mixed), userDataDirectory() / "MixedPkg" / "Classes" / "MiXedName.vsc");
    EXPECT_EQ(workspace.classSourcePath(leaf), userDataDirectory() / "WsMore" / "Classes" / "Leaf.vsc");
}

TEST_F(ClassSources, LoadAllClassesLoadsCreatedClassesAndTheirTexts) {
    const ModBuild build = buildModPackage("WsDisk", {{"DiskBase", "class DiskBase expands Object;\nvar int D;\n"},
                                                      {"DiskLeaf", "class DiskLeaf expands DiskBase;\n"}});
    ASSERT_TRUE(build.compiled) << testing::PrintToString(build.log);
    // The package opened from its bytes, its classes made through the linker but not loaded.
    Linker* linker = openPackageBytes("WsDisk", build.bytes);
    std::vector<UClass*> made;
    const auto count = int32_t(linker->packageFile().exports().size());
    // Export numbers start at 1 here, so the loop runs up to and including count.
    for (int32_t i = 1; i <= count; ++i) {
        if (linker->packageFile().className(i) != "Class") continue;
        auto* cls = dynamic_cast<UClass*>(linker->objectAt(i));
        ASSERT_NE(cls, nullptr);
        // Pins the starting state: if objectAt had already loaded the class, the checks after
        // loadAllClasses would prove nothing.
        EXPECT_FALSE(cls->loaded);
        made.push_back(cls);
    }
    ASSERT_EQ(made.size(), 2u);

    workspace.loadAllClasses();
    for (UClass* cls : made) {
        SCOPED_TRACE(cls->name.toString());
        EXPECT_TRUE(cls->loaded);
        ASSERT_NE(cls->scriptText, nullptr);
        EXPECT_TRUE(cls->scriptText->loaded);
        EXPECT_NE(cls->scriptText->text.find("class " + cls->name.toString()), std::string::npos);
    }
}

TEST_F(ClassSources, DiscardMarksWhatTheNewClassesOwn) {
    const size_t first = objects::allObjects().size();
    ASSERT_NE(compileScriptPackage("WsNew", {{"Fresh", "class Fresh expands Object;\nvar int F;\n"
                                                       "function Go() { F = 1; }\n"}}),
              nullptr);
    UClass* fresh = classOf("WsNew.Fresh");
    UObject* instance = make(fresh, "FreshThing");
    // Created after the first index in the listed package, but not in the set.
    ASSERT_NE(compileScriptPackage("WsNew", {{"Later", "class Later expands Object;\n"}}), nullptr);
    UClass* later = classOf("WsNew.Later");
    // Created after the first index in a package not listed.
    ASSERT_NE(compileScriptPackage("WsAside", {{"Aside", "class Aside expands Object;\n"}}), nullptr);
    UClass* aside = classOf("WsAside.Aside");

    editor::ClassSet classes{fresh};
    // The set goes in holding only fresh and comes back grown. Later lies past first in the listed
    // package, so it is added; aside is just as new, but its package is not listed.
    workspace.discardCreatedObjects(first, classes, {fresh->outer});
    EXPECT_TRUE(classes.contains(later));
    EXPECT_FALSE(classes.contains(aside));

    size_t owned = 0;
    for (size_t i = first; i < objects::allObjects().size(); ++i) {
        UObject* object = objects::allObjects()[i];
        if (!object || object == instance) continue;
        // The walk starts at the outer because findTrackedAncestor also accepts the object it is
        // given; starting at the object would count fresh itself.
        if (editor::ScriptWorkspace::findTrackedAncestor(object->outer, {fresh})) {
            ++owned;
            EXPECT_TRUE(object->pendingKill) << object->pathName();
        }
    }
    EXPECT_GE(owned, 3u); // the property, the function and the script text
    EXPECT_TRUE(fresh->pendingKill);
    EXPECT_TRUE(later->pendingKill);
    EXPECT_TRUE(fresh->defaultObject->pendingKill);
    EXPECT_EQ(fresh->defaultObject->name.toString(), "Default__Fresh");
    EXPECT_FALSE(instance->pendingKill);
    EXPECT_FALSE(aside->pendingKill);
    EXPECT_FALSE(aside->defaultObject->pendingKill);
}

TEST_F(ClassSources, TrackedAncestorIsTheNearestClassOfTheSet) {
    UObject* text = base->scriptText;
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(editor::ScriptWorkspace::findTrackedAncestor(text, {base, mid}), base);
    // Mid is derived from base, but the search follows outers and not inheritance, so base's text
    // does not reach it.
    EXPECT_EQ(editor::ScriptWorkspace::findTrackedAncestor(text, {mid}), nullptr);
    EXPECT_EQ(editor::ScriptWorkspace::findTrackedAncestor(base, {base}), base);
    EXPECT_EQ(editor::ScriptWorkspace::findTrackedAncestor(nullptr, {base}), nullptr);
}

} // namespace
} // namespace vc::test
