/*
 * Looks up classes, structs and other objects by name or dotted path, and checks that the answers
 * follow the registry as objects are added, marked killed or erased. Some tests call
 * findObjectByPath directly, others go through a ClassIndex or the registeredStructs and
 * registeredMembers lists. The types they build are registered in the fixture's package
 * CompilerTest or in a second package. An index or list is often read before further objects are
 * registered, since its next reading has to take them in.
 */
#include "compiler/class_index.h"
#include "compiler/keywords.h"
#include "compiler/script_objects.h"
#include "tests/compiler/compiler_fixture.h"

#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/registry.h"
#include "engine/core/text_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vc::test {
namespace {

using compiler::ClassIndex;
using compiler::findObjectByPath;
using Code = vc::PropertyType;

class ClassIndexTest : public CompilerTest {};

TEST_F(ClassIndexTest, PathLookupRefusesEmptyAndUnknownComponents) {
    UClass* meta = objects::classClass();
    EXPECT_EQ(findObjectByPath(meta, "Core.Object"), objectClass());
    EXPECT_EQ(findObjectByPath(meta, "Object"), objectClass());
    // Apart from Core.NeverInterned_x9, whose last name no object bears, these paths all have an
    // empty component. The fallback to the last component must not rescue them: ".Object" ends in
    // a name that exists and still gives null.
    for (const char* path :
         {"", ".", "Core..Object", ".Object", "Core.", "Core.NeverInterned_x9", "Core.Object."})
        EXPECT_EQ(findObjectByPath(meta, path), nullptr) << path;
    // The wrong class finds nothing; a missing class finds nothing.
    EXPECT_EQ(findObjectByPath(engineClass("Actor"), "Core.Object"), nullptr);
    EXPECT_EQ(findObjectByPath(nullptr, "Core.Object"), nullptr);
}

TEST_F(ClassIndexTest, PathLookupFallsBackToTheLastComponentAnywhere) {
    UClass* meta = objects::classClass();
    UClass* actor = engineClass("Actor");
    // No object sits at Core.Actor, so the Actor of another package answers.
    EXPECT_EQ(findObjectByPath(meta, "Core.Actor"), actor);
    EXPECT_EQ(findObjectByPath(meta, "Engine.Actor"), actor);
    // Groups: Package.Group.Name.
    UObject* group = objects::constructObject(objectClass(), types->package(), Name("Group"), 0);
    UClass* grouped = types->cls("Grouped").get();
    // The class starts out in the package; changing its outer afterwards makes its path
    // CompilerTest.Group.Grouped.
    grouped->outer = group;
    EXPECT_EQ(findObjectByPath(meta, "CompilerTest.Group.Grouped"), grouped);
    EXPECT_EQ(findObjectByPath(meta, "Grouped"), grouped);
}

TEST_F(ClassIndexTest, FindObjectTakesPathsNamesAndIntrinsicClasses) {
    ClassIndex index;
    EXPECT_EQ(index.findObject("Core.Object"), objectClass());
    // Case does not matter in names, so the lower-case spelling gives the same class.
    EXPECT_EQ(index.findObject("object"), objectClass());
    EXPECT_EQ(index.findObject(""), nullptr);
    EXPECT_EQ(index.findObject("NoSuchClass"), nullptr);
    EXPECT_EQ(index.findObject("Engine."), nullptr);

    // Loaded after the index was made: found on the next lookup.
    UClass* pawn = engineClass("Pawn");
    EXPECT_EQ(index.findObject("Pawn"), pawn);
    // A struct is no class; classes are no structs.
    EXPECT_EQ(index.findObject("Vector"), nullptr);
    EXPECT_EQ(index.findStruct("Vector"), coreStruct("Vector"));
    EXPECT_EQ(index.findStruct("Pawn"), nullptr);
    EXPECT_EQ(index.findStruct(""), nullptr);

    // An intrinsic class is made on first use and indexed.
    UClass* textBuffer = index.findObject("TextBuffer");
    ASSERT_NE(textBuffer, nullptr);
    // The second lookup has to give the same object, so the class is made once and not on each
    // call.
    EXPECT_EQ(index.findObject("TextBuffer"), textBuffer);
}

TEST_F(ClassIndexTest, SameNamedClassesGiveTheFirstRegisteredUntilItIsKilled) {
    TypeBuilder other(TypeBuilder::Registered{}, "OtherPackage");
    UClass* first = types->cls("Twin").get();
    UClass* second = other.cls("Twin").get();
    // What follows rests on this order: the lower index belongs to the class registered earlier.
    ASSERT_LT(first->index, second->index);

    ClassIndex index;
    EXPECT_EQ(index.findObject("Twin"), first);
    // The mark leaves the class registered, so the lookup itself has to pass over it to the next
    // class of that name.
    objects::markPendingKill(first);
    EXPECT_EQ(index.findObject("Twin"), second);

    // Entered by hand in the other order, the lower index still wins.
    ClassIndex byHand;
    UStruct* s1 = types->structure("Pair").get();
    UStruct* s2 = other.structure("Pair").get();
    byHand.add(s2);
    byHand.add(s1);
    EXPECT_EQ(byHand.findStruct("Pair"), s1);
}

TEST_F(ClassIndexTest, ErasedClassesLeaveTheIndex) {
    ClassIndex index;
    UClass* doomed = types->cls("Doomed").get();
    // Looking the class up before the erase makes sure that the index has met it; an entry left
    // behind would hand out an erased class.
    EXPECT_EQ(index.findObject("Doomed"), doomed);
    objects::eraseObjects({doomed});
    EXPECT_EQ(index.findObject("Doomed"), nullptr);
    // The name is free again, and the lookup must give the new class rather than remember the miss
    // just before.
    UClass* again = types->cls("Doomed").get();
    EXPECT_EQ(index.findObject("Doomed"), again);
}

TEST_F(ClassIndexTest, ScriptObjectListsHoldScriptContentInRegistrationOrder) {
    // Compares addresses and reads nothing through the pointers, so it also serves for objects
    // that were already erased.
    auto holds = [](const auto& list, const UObject* object) {
        return std::find(list.begin(), list.end(), object) != list.end();
    };
    // The lists are read once before anything below is registered.
    (void)compiler::registeredStructs();
    UObject* instance = objects::constructObject(objectClass(), types->package(), Name("Plain"), 0);
    UClass* first = types->cls("Listed").get();
    // Of the two objects made here that are no structs, only this one is expected among the
    // registered members.
    auto* text = compiler::createObject<UTextBuffer>(Name("ScriptText"), first, compiler::findClassNamed("TextBuffer"), 0);
    UClass* second = types->cls("AlsoListed").get();

    // Asked for again after the registrations; the first call, made before them, must not have
    // frozen the contents.
    const std::vector<UStruct*>& structs = compiler::registeredStructs();
    EXPECT_TRUE(std::is_sorted(structs.begin(), structs.end(),
                               [](const UStruct* a, const UStruct* b) { return a->index < b->index; }));
    EXPECT_TRUE(holds(structs, first));
    EXPECT_TRUE(holds(structs, second));
    EXPECT_FALSE(holds(structs, instance));
    EXPECT_TRUE(holds(compiler::registeredMembers(), text));
    EXPECT_FALSE(holds(compiler::registeredMembers(), instance));
    // A new index skips the plain object and finds both classes.
    ClassIndex index;
    EXPECT_EQ(index.findObject("AlsoListed"), second);

    // A kill mark alone does not take a class off the list, so users of the list can meet marked
    // objects. Erasing does remove it.
    objects::markPendingKill(first);
    EXPECT_TRUE(holds(compiler::registeredStructs(), first));
    // The text has the class as its outer, so both go in one call and no outer is left pointing at
    // an erased class.
    objects::eraseObjects({first, text});
    EXPECT_FALSE(holds(compiler::registeredStructs(), first));
    EXPECT_FALSE(holds(compiler::registeredMembers(), text));
    EXPECT_TRUE(holds(compiler::registeredStructs(), second));
}

} // namespace
} // namespace vc::test
