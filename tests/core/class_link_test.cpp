/*
 * Tests what linking a script class produces: default objects, auto states, state and function
 * maps, hooks, native bindings, and the failures reported for cyclic packages. Most tests build
 * types in memory, install them as a package, load that package by looking up a class, and then
 * compare loaded objects with each other. The in-memory originals serve to work out export
 * numbers, which lead to their loaded counterparts. Core has to be installed and booted before a
 * package whose classes derive from its Object is built. The tests work on the shared registry, so
 * values, flags, hooks and natives are set before the load that is to pick them up.
 */
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/function.h"
#include "engine/core/linker.h"
#include "engine/core/object_services.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/core/state.h"
#include "engine/vm/registry.h"
#include "tests/core/script_package.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace vc {
namespace {

using objects::findClass;
using objects::registry;
using test::ClassRecord;
using test::FunctionRecord;
using test::ScriptCore;
using test::ScriptPackage;
using test::StateRecord;
using test::TypeBuilder;
using test::WrittenPackage;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Copies sizeof(T) raw bytes from the property's offset in the object's value block. T must
// therefore match the stored form: a name is read as its uint32_t index, an object reference as a
// pointer. An unknown property throws instead of reading at a wrong place.
template <typename T> T linkValueOf(const UObject* object, const char* property) {
    UProperty* p = object->objectClass->findProperty(Name(property));
    if (!p) throw std::logic_error(std::string("no property ") + property);
    T value;
    std::memcpy(&value, object->values + p->offset, sizeof value);
    return value;
}

// The ScriptCore is local and gone on return, so callers get just the loaded Object class. Tests
// that need the in-memory originals install their own ScriptCore.
UClass* bootScriptCore() {
    ScriptCore core;
    core.install();
    return objects::bootCore();
}

// Turns an export number into the loaded object. The package must already be open, usually through
// an earlier findClass, otherwise this throws. The result is null when the export is not a T.
template <typename T> T* exportOf(const char* package, int32_t index) {
    Linker* linker = objects::findLinker(Name(package));
    if (!linker) throw std::logic_error(std::string("package not open: ") + package);
    return dynamic_cast<T*>(linker->objectAt(index));
}

// The width of T decides how many bytes are overwritten, so pass a value of the property's own
// size, such as an int for an IntProperty.
template <typename T> void setValue(UObject* object, const char* property, T value) {
    std::memcpy(object->propertyValue(Name(property), 0), &value, sizeof value);
}

TEST(ScriptCoreBoot, FindsTheFourPropertiesAndConstructedObjectsCarryTheirName) {
    ScriptCore core;
    core.install();
    UClass* object = objects::bootCore();
    ASSERT_NE(object, nullptr);
    objects::Registry& r = registry();
    struct Row {
        UProperty* found;
        UProperty* saved;
        PropertyType type;
    } rows[] = {
        {r.objectNameProperty, core.name, PropertyType::NameProperty},
        {r.objectClassProperty, core.cls, PropertyType::ObjectProperty},
        {r.objectOuterProperty, core.outer, PropertyType::ObjectProperty},
        {r.objectFlagsProperty, core.flags, PropertyType::IntProperty},
    };
    // The saved pointers belong to the in-memory Core and can't equal the registry's pointers, so
    // each is translated through its export number first.
    for (const Row& row : rows) {
        ASSERT_NE(row.found, nullptr);
        EXPECT_EQ(row.found, exportOf<UProperty>("Core", core.package.exportIndex(row.saved)));
        EXPECT_EQ(row.found->propertyType, row.type);
        EXPECT_EQ(row.found->outer, object);
    }
    EXPECT_EQ(object->properties.size(), 4u);
    EXPECT_TRUE(objects::loadProblems().empty());

    UObject* package = objects::findLinker(Name("Core"))->packageObject;
    UObject* made = objects::constructObject(object, package, Name("Made"), 0x20);
    ASSERT_NE(made, nullptr);
    // The four properties mirror the object's own fields. The flags argument 0x20 and the package
    // passed to constructObject must come back out of the value block.
    EXPECT_EQ(linkValueOf<uint32_t>(made, "Name"), Name("Made").index());
    EXPECT_EQ(linkValueOf<UObject*>(made, "Class"), object);
    EXPECT_EQ(linkValueOf<UObject*>(made, "Outer"), package);
    EXPECT_EQ(linkValueOf<uint32_t>(made, "ObjectFlags"), 0x20u);
}

// Object's Tag of 7 has to pass through two steps: loaded as Core's default during boot, then
// copied into Actor's defaults when Engine loads. Health of 100 comes from Actor itself, so both
// values must end up in one object.
TEST(ClassLink, DefaultObjectStartsFromTheSuperclassDefaults) {
    ScriptCore core;
    core.types.declare(core.object, PropertyType::IntProperty, "Tag");
    // Set before install, so that the value is part of the Core that gets booted.
    setValue(core.types.defaultObject(core.object), "Tag", 7);
    core.install();
    UClass* object = objects::bootCore();

    WrittenPackage engine("Engine");
    UClass* actor = engine.types.cls("Actor", object).prop(PropertyType::IntProperty, "Health").link();
    setValue(engine.types.defaultObject(actor), "Health", 100);
    engine.add(actor);
    engine.install();

    UClass* cls = findClass("Engine.Actor");
    ASSERT_NE(cls, nullptr);
    ASSERT_NE(cls->defaultObject, nullptr);
    const UObject& defaults = *cls->defaultObject;
    EXPECT_EQ(defaults.name.toString(), "Default__Actor");
    EXPECT_EQ(defaults.objectFlags, 0x4u);
    EXPECT_EQ(defaults.objectClass, cls);
    EXPECT_EQ(defaults.outer, objects::findLinker(Name("Engine"))->packageObject);
    EXPECT_EQ(defaults.pathName(), "Engine.Default__Actor");
    // Asserted, not just expected, because the index is used as a slot in the object table on the
    // next line.
    ASSERT_NE(defaults.index, 0u);
    EXPECT_EQ(objects::allObjects()[defaults.index], &defaults);
    EXPECT_EQ(linkValueOf<int32_t>(&defaults, "Tag"), 7);
    EXPECT_EQ(linkValueOf<int32_t>(&defaults, "Health"), 100);
    // Unlike Tag, the Name value must not stay a copy of the superclass default's: it has to hold
    // this object's own name, Default__Actor.
    EXPECT_EQ(linkValueOf<uint32_t>(&defaults, "Name"), defaults.name.index());
    EXPECT_TRUE(objects::loadProblems().empty());
}

// Engine: Actor (from Core's Object) with the states Idle (auto, with the
// function Touch) and Walk; Pawn adds nothing; Scout redeclares Idle (not
// auto, parent Actor's Idle, with the function Bump); Bot has its own auto
// state Hunt.
struct StateClasses {
    // Member order matters, since each initializer uses members declared above it. Core must be
    // booted before this struct is built, because object is looked up as Core.Object and becomes
    // Actor's superclass.
    WrittenPackage engine{"Engine"};
    TypeBuilder& t = engine.types;
    UClass* object = findClass("Core.Object");
    UClass* actor = t.cls("Actor", object).get();
    UState* actorIdle = t.state("Idle", actor).get();
    UFunction* actorTouch = t.function("Touch", actorIdle).get();
    UState* actorWalk = t.state("Walk", actor).get();
    UClass* pawn = t.cls("Pawn", actor).get();
    UClass* scout = t.cls("Scout", actor).get();
    UState* scoutIdle = t.state("Idle", scout, actorIdle).get();
    UFunction* scoutBump = t.function("Bump", scoutIdle).get();
    UClass* bot = t.cls("Bot", actor).get();
    // No parent state is passed here, in contrast to Scout's Idle, so this Walk replaces Actor's
    // by name alone.
    UState* botWalk = t.state("Walk", bot).get();
    UState* botHunt = t.state("Hunt", bot).get();

    StateClasses() {
        // The auto flags have to be in place before the classes are added and installed.
        actorIdle->stateFlags = StateFlags::Auto;
        botHunt->stateFlags = StateFlags::Auto;
        for (UClass* cls : {actor, pawn, scout, bot})
            engine.add(cls);
        engine.install();
    }
    // The loaded object of one built in memory.
    template <typename T> T* loaded(const UObject* original) const {
        // Works after Engine has been opened by a class lookup; until then exportOf throws.
        return exportOf<T>("Engine", engine.exportIndex(original));
    }
};

// Pawn declares no state and takes Actor's Idle. Scout has no auto state of its own, but the
// inherited auto state is looked up again by name, so its redeclared Idle wins although it lacks
// the flag. Bot's own Hunt comes before the inherited Idle.
TEST(ClassLink, AutoStateIsOwnElseTheSuperclassesByName) {
    UClass* object = bootScriptCore();
    StateClasses s;
    struct Row {
        const char* cls;
        UState* autoState;
    } rows[] = {
        {"Engine.Actor", s.actorIdle},
        {"Engine.Pawn", s.actorIdle},
        {"Engine.Scout", s.scoutIdle},
        {"Engine.Bot", s.botHunt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cls);
        UClass* cls = findClass(row.cls);
        ASSERT_NE(cls, nullptr);
        EXPECT_EQ(cls->autoState, s.loaded<UState>(row.autoState));
    }
    EXPECT_EQ(object->autoState, nullptr);
    EXPECT_TRUE(objects::loadProblems().empty());

    // States are inherited by name and replaced by redeclared ones.
    UClass* bot = findClass("Engine.Bot");
    EXPECT_EQ(bot->findState(Name("Idle")), s.loaded<UState>(s.actorIdle));
    EXPECT_EQ(bot->findState(Name("Walk")), s.loaded<UState>(s.botWalk));
    // Idle comes from Actor, Hunt is Bot's own, and the two Walk states share one entry, which
    // makes three.
    EXPECT_EQ(bot->stateMap.size(), 3u);
}

TEST(ClassLink, StateFunctionMapsAddTheParentStatesFunctions) {
    bootScriptCore();
    StateClasses s;
    // Called for its effect: it opens Engine, which the loaded() calls below rely on.
    findClass("Engine.Scout");
    auto* touch = s.loaded<UFunction>(s.actorTouch);
    auto* bump = s.loaded<UFunction>(s.scoutBump);
    auto* actorIdle = s.loaded<UState>(s.actorIdle);
    auto* scoutIdle = s.loaded<UState>(s.scoutIdle);
    EXPECT_EQ(actorIdle->functionMap, (std::unordered_map<Name, UFunction*>{{Name("Touch"), touch}}));
    // Scout's Idle has Actor's Idle as parent state, so Touch is added beside its own Bump. The
    // parent's map, checked above, must not gain Bump in return.
    EXPECT_EQ(scoutIdle->functionMap,
              (std::unordered_map<Name, UFunction*>{{Name("Touch"), touch}, {Name("Bump"), bump}}));
    EXPECT_TRUE(touch->linked);
    EXPECT_TRUE(bump->linked);
    // Functions declared in states are not the class's.
    EXPECT_TRUE(findClass("Engine.Scout")->classFunctionMap.empty());
    EXPECT_TRUE(findClass("Engine.Scout")->functionMap.empty());
}

// The bodies are empty because the tests compare the function addresses and don't call them.
void exactHook(UObject*, Frame&, void*) {}
void inheritedHook(UObject*, Frame&, void*) {}
void otherHook(UObject*, Frame&, void*) {}

TEST(ClassLink, FunctionMapsAndHooks) {
    bootScriptCore();
    // Registered before Engine is loaded, since hooks are attached while its classes load. Touch
    // gets two hooks: the exact one belongs to Actor's own function, the inherited one to Pawn's
    // redeclaration.
    vm::registerScriptHook("Actor", "Touch", exactHook);
    vm::registerInheritedScriptHook("Actor", "Touch", inheritedHook);
    vm::registerScriptHook("Pawn", "Tick", otherHook);

    WrittenPackage engine("Engine");
    UClass* actor = engine.types.cls("Actor", findClass("Core.Object")).get();
    UFunction* actorTouch = engine.types.function("Touch", actor).get();
    UFunction* actorTick = engine.types.function("Tick", actor).get();
    UClass* pawn = engine.types.cls("Pawn", actor).get();
    UFunction* pawnTouch = engine.types.function("Touch", pawn).get();
    UFunction* pawnBump = engine.types.function("Bump", pawn).get();
    engine.add(actor);
    engine.add(pawn);
    engine.install();

    // Loading Pawn brings in its superclass Actor as well, so functions of both classes can be
    // checked afterwards.
    UClass* pawnClass = findClass("Engine.Pawn");
    ASSERT_NE(pawnClass, nullptr);
    auto f = [&](UFunction* original) { return exportOf<UFunction>("Engine", engine.exportIndex(original)); };
    EXPECT_EQ(f(actorTouch)->hook, exactHook);
    EXPECT_EQ(f(pawnTouch)->hook, inheritedHook);
    // A hook of the subclass does not reach the inherited function.
    EXPECT_EQ(f(actorTick)->hook, nullptr);
    EXPECT_EQ(f(pawnBump)->hook, nullptr);
    // Touch is Pawn's redeclaration, Tick is inherited and Bump is new, giving three entries.
    // Actor keeps its two, so adding to the subclass map must not touch the superclass's.
    EXPECT_EQ(pawnClass->classFunctionMap,
              (std::unordered_map<Name, UFunction*>{
                  {Name("Touch"), f(pawnTouch)}, {Name("Tick"), f(actorTick)}, {Name("Bump"), f(pawnBump)}}));
    EXPECT_EQ(findClass("Engine.Actor")->classFunctionMap.size(), 2u);
}

void normalizeNative(UObject*, Frame&, void*) {}
void spinNative(UObject*, Frame&, void*) {}

// The package spells the names object and normalize while the natives are registered as Object and
// Normalize, so the match must ignore case. Normalize has no native index set and Spin uses 200,
// which covers binding both with and without an index.
TEST(ClassLink, NativeFunctionsBindByNameWhenTheirClassLinks) {
    vm::registerNamedNative("Object", "Normalize", "void()", normalizeNative);
    vm::registerNamedNative("Object", "Spin", "void()", spinNative);
    // Starts the slot empty, so that finding spinNative there later proves the link filled it.
    vm::registry().natives[200] = nullptr;
    // The class link binds natives itself, not only through the layout's seam.
    objectServices().resolveNative = nullptr;
    ScriptCore core("object");
    UFunction* normalize = core.types.function("normalize", core.object, FunctionFlags::Native).get();
    UFunction* spin = core.types.function("Spin", core.object, FunctionFlags::Native).get();
    spin->nativeIndex = 200;
    core.install();
    objects::bootCore();

    auto* normalizeFunction = exportOf<UFunction>("Core", core.package.exportIndex(normalize));
    auto* spinFunction = exportOf<UFunction>("Core", core.package.exportIndex(spin));
    EXPECT_EQ(normalizeFunction->native, normalizeNative);
    EXPECT_EQ(spinFunction->native, spinNative);
    // Binding by name must also fill the tables under index 200, with the native in one and the
    // loaded function in the other.
    EXPECT_EQ(vm::registry().natives[200], spinNative);
    EXPECT_EQ(vm::registry().nativeFunctions[200], spinFunction);
}

// A damaged package: the cycle fails the loads of the classes involved,
// reported as load failures, and nothing hangs.
TEST(ClassLink, CyclesBecomeLoadFailures) {
    struct Row {
        const char* what;
        std::function<void(ScriptPackage&)> build;
        std::string printed;
    } rows[] = {
        {"superclass cycle",
         [](ScriptPackage& p) {
             // The literal 2 refers to B before it is declared: export numbers start at 1 and B is
             // the second export. B then names A as its superclass, which closes the loop. The
             // failure of B is printed first, because A needs its superclass before it can finish.
             int32_t a = p.declareClass("A", 2);
             int32_t b = p.declareClass("B", a);
             ClassRecord record;
             record.superField = b;
             p.setRecord(a, record);
             record.superField = a;
             p.setRecord(b, record);
         },
         "warning: failed loading Class P.B: circular superclass chain in P.A\n"
         "warning: failed loading Class P.A: circular superclass chain in P.A\n"},
        {"field chain cycle",
         [](ScriptPackage& p) {
             // F is its own next field, so a walk over A's children would never reach the 0 that
             // ends a chain.
             int32_t a = p.declareClass("A");
             int32_t f = p.declare("Function", "F", a);
             ClassRecord record;
             record.children = f;
             p.setRecord(a, record);
             FunctionRecord function;
             function.next = f;
             p.setRecord(f, function);
         },
         "warning: failed loading Class P.A: circular field chain in P.A\n"},
        {"parent state cycle",
         [](ScriptPackage& p) {
             // S1 and S2 are ordinary siblings in A's field chain, S1 then S2 then the end. The
             // loop is in their superField links alone, so the state check has to catch it, not
             // the field chain check.
             int32_t a = p.declareClass("A");
             int32_t s1 = p.declare("State", "S1", a);
             int32_t s2 = p.declare("State", "S2", a);
             ClassRecord record;
             record.children = s1;
             p.setRecord(a, record);
             StateRecord state;
             state.superField = s2;
             state.next = s2;
             p.setRecord(s1, state);
             state.superField = s1;
             // The record is reused from S1, whose next is S2. Without this reset S2 would follow
             // itself and the row would fail as a field chain cycle instead.
             state.next = 0;
             p.setRecord(s2, state);
         },
         "warning: failed loading Class P.A: circular state chain in P.A.S1\n"},
    };
    bootScriptCore();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScriptPackage p;
        row.build(p);
        p.install("P");
        CaptureStderr();
        UClass* a = findClass("P.A");
        EXPECT_EQ(GetCapturedStderr(), row.printed);
        // A failed class is still returned by the lookup; the missing default object shows that
        // its link did not finish.
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->defaultObject, nullptr);
        EXPECT_FALSE(objects::loadProblems().empty());
        // Both steps prepare the next row, which installs another package under the same name P
        // and expects its own problems in the list.
        objects::loadProblems().clear();
        objects::detachLinker(Name("P"));
    }
}

// Walks up a superclass chain that loops (only a damaged package makes one)
// end instead of hanging.
TEST(ClassLink, ChainWalksEndOnACyclicSuperclassChain) {
    TypeBuilder types("Loop");
    UClass* a = types.cls("LoopA").get();
    UClass* b = types.cls("LoopB", a).get();
    UClass* c = types.cls("LoopC", b).get();
    UClass* elsewhere = types.cls("Elsewhere").get();
    // Closes the loop after all three classes exist, because LoopC is built on LoopB and LoopB on
    // LoopA. Going up from LoopB now gives LoopA, LoopC, then LoopB again.
    a->superField = c;
    UObject object;
    object.objectClass = b;

    EXPECT_TRUE(object.isA(a));
    // The negative cases are the ones that could hang: no class in the loop matches, so the walk
    // has to notice that it has come round.
    EXPECT_FALSE(object.isA(elsewhere));
    EXPECT_TRUE(object.isAName(Name("LoopC")));
    EXPECT_FALSE(object.isAName(Name("Elsewhere")));
    EXPECT_TRUE(b->isChildOf(c));
    EXPECT_FALSE(b->isChildOf(elsewhere));
    // No class in the loop has its own config name yet, so the walk ends with the fallback System.
    // Once LoopC has one, LoopB finds it two steps up, through LoopA.
    EXPECT_EQ(b->configName(), Name("System"));
    c->ownConfigName = Name("Game");
    EXPECT_EQ(b->configName(), Name("Game"));
}

} // namespace
} // namespace vc
