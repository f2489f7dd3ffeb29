#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/function.h"
#include "engine/core/linker.h"
#include "engine/core/object_services.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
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
using test::PropertyRecord;
using test::ScriptCore;
using test::ScriptPackage;
using test::StateRecord;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

template <typename T> T valueOf(const UObject* object, const char* property) {
    UProperty* p = object->objectClass->findProperty(Name(property));
    if (!p) throw std::logic_error(std::string("no property ") + property);
    T value;
    std::memcpy(&value, object->values + p->offset, sizeof value);
    return value;
}

UClass* bootScriptCore() {
    ScriptCore core;
    core.install();
    return objects::bootCore();
}

template <typename T> T* exportOf(const char* package, int32_t index) {
    Linker* linker = objects::findLinker(Name(package));
    if (!linker) throw std::logic_error(std::string("package not open: ") + package);
    return dynamic_cast<T*>(linker->objectAt(index));
}

TEST(ScriptCoreBoot, FindsTheFourPropertiesAndConstructedObjectsCarryTheirName) {
    ScriptCore core;
    core.install();
    UClass* object = objects::bootCore();
    ASSERT_NE(object, nullptr);
    objects::Registry& r = registry();
    struct Row {
        UProperty* found;
        int32_t exportIndex;
        PropertyType type;
    } rows[] = {
        {r.objectNameProperty, core.name, PropertyType::NameProperty},
        {r.objectClassProperty, core.cls, PropertyType::ObjectProperty},
        {r.objectOuterProperty, core.outer, PropertyType::ObjectProperty},
        {r.objectFlagsProperty, core.flags, PropertyType::IntProperty},
    };
    for (const Row& row : rows) {
        ASSERT_NE(row.found, nullptr);
        EXPECT_EQ(row.found, exportOf<UProperty>("Core", row.exportIndex));
        EXPECT_EQ(row.found->propertyType, row.type);
        EXPECT_EQ(row.found->outer, object);
    }
    EXPECT_EQ(object->properties.size(), 4u);
    EXPECT_TRUE(objects::loadProblems().empty());

    UObject* package = objects::findLinker(Name("Core"))->packageObject;
    UObject* made = objects::constructObject(object, package, Name("Made"), 0x20);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(valueOf<uint32_t>(made, "Name"), Name("Made").index());
    EXPECT_EQ(valueOf<UObject*>(made, "Class"), object);
    EXPECT_EQ(valueOf<UObject*>(made, "Outer"), package);
    EXPECT_EQ(valueOf<uint32_t>(made, "ObjectFlags"), 0x20u);
}

TEST(ClassLink, DefaultObjectStartsFromTheSuperclassDefaults) {
    ScriptCore core;
    int32_t tag = core.package.declareProperty(PropertyType::IntProperty, "Tag", core.object);
    core.flagsRecord.next = tag;
    core.package.setRecord(tag, PropertyRecord{});
    core.objectRecord.defaults = test::intTags({{core.package.name("Tag"), 7}});
    core.install();
    objects::bootCore();

    ScriptPackage engine;
    int32_t object = engine.coreClass("Object");
    int32_t actor = engine.declareClass("Actor", object);
    int32_t health = engine.declareProperty(PropertyType::IntProperty, "Health", actor);
    ClassRecord actorRecord;
    actorRecord.superField = object;
    actorRecord.children = health;
    actorRecord.defaults = test::intTags({{engine.name("Health"), 100}});
    engine.setRecord(actor, actorRecord);
    engine.setRecord(health, PropertyRecord{});
    engine.install("Engine");

    UClass* cls = findClass("Engine.Actor");
    ASSERT_NE(cls, nullptr);
    ASSERT_NE(cls->defaultObject, nullptr);
    const UObject& defaults = *cls->defaultObject;
    EXPECT_EQ(defaults.name.toString(), "Default__Actor");
    EXPECT_EQ(defaults.objectFlags, 0x4u);
    EXPECT_EQ(defaults.objectClass, cls);
    EXPECT_EQ(defaults.outer, objects::findLinker(Name("Engine"))->packageObject);
    EXPECT_EQ(defaults.pathName(), "Engine.Default__Actor");
    ASSERT_NE(defaults.index, 0u);
    EXPECT_EQ(objects::allObjects()[defaults.index], &defaults);
    EXPECT_EQ(valueOf<int32_t>(&defaults, "Tag"), 7);
    EXPECT_EQ(valueOf<int32_t>(&defaults, "Health"), 100);
    EXPECT_EQ(valueOf<uint32_t>(&defaults, "Name"), defaults.name.index());
    EXPECT_TRUE(objects::loadProblems().empty());
}

// Engine: Actor (from Core's Object) with the states Idle (auto, with the
// function Touch) and Walk; Pawn adds nothing; Scout redeclares Idle (not
// auto, parent Actor's Idle, with the function Bump); Bot has its own auto
// state Hunt.
struct StateClasses {
    ScriptPackage engine;
    int32_t object = engine.coreClass("Object");
    int32_t actor = engine.declareClass("Actor", object);
    int32_t actorIdle = engine.declare("State", "Idle", actor);
    int32_t actorTouch = engine.declare("Function", "Touch", actorIdle);
    int32_t actorWalk = engine.declare("State", "Walk", actor);
    int32_t pawn = engine.declareClass("Pawn", actor);
    int32_t scout = engine.declareClass("Scout", actor);
    int32_t scoutIdle = engine.declare("State", "Idle", scout);
    int32_t scoutBump = engine.declare("Function", "Bump", scoutIdle);
    int32_t bot = engine.declareClass("Bot", actor);
    int32_t botWalk = engine.declare("State", "Walk", bot);
    int32_t botHunt = engine.declare("State", "Hunt", bot);

    StateClasses() {
        setClass(actor, object, actorIdle);
        StateRecord idle;
        idle.stateFlags = StateFlags::Auto;
        idle.next = actorWalk;
        idle.children = actorTouch;
        engine.setRecord(actorIdle, idle);
        engine.setRecord(actorTouch, FunctionRecord{});
        engine.setRecord(actorWalk, StateRecord{});
        setClass(pawn, actor, 0);
        setClass(scout, actor, scoutIdle);
        StateRecord redeclared;
        redeclared.superField = actorIdle;
        redeclared.children = scoutBump;
        engine.setRecord(scoutIdle, redeclared);
        engine.setRecord(scoutBump, FunctionRecord{});
        setClass(bot, actor, botWalk);
        StateRecord walk;
        walk.next = botHunt;
        engine.setRecord(botWalk, walk);
        StateRecord hunt;
        hunt.stateFlags = StateFlags::Auto;
        engine.setRecord(botHunt, hunt);
        engine.install("Engine");
    }
    void setClass(int32_t cls, int32_t super, int32_t children) {
        ClassRecord record;
        record.superField = super;
        record.children = children;
        engine.setRecord(cls, record);
    }
};

TEST(ClassLink, AutoStateIsOwnElseTheSuperclassesByName) {
    UClass* object = bootScriptCore();
    StateClasses s;
    struct Row {
        const char* cls;
        int32_t autoState;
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
        EXPECT_EQ(cls->autoState, exportOf<UState>("Engine", row.autoState));
    }
    EXPECT_EQ(object->autoState, nullptr);
    EXPECT_TRUE(objects::loadProblems().empty());

    // States are inherited by name and replaced by redeclared ones.
    UClass* bot = findClass("Engine.Bot");
    EXPECT_EQ(bot->findState(Name("Idle")), exportOf<UState>("Engine", s.actorIdle));
    EXPECT_EQ(bot->findState(Name("Walk")), exportOf<UState>("Engine", s.botWalk));
    EXPECT_EQ(bot->stateMap.size(), 3u);
}

TEST(ClassLink, StateFunctionMapsAddTheParentStatesFunctions) {
    bootScriptCore();
    StateClasses s;
    findClass("Engine.Scout");
    auto* touch = exportOf<UFunction>("Engine", s.actorTouch);
    auto* bump = exportOf<UFunction>("Engine", s.scoutBump);
    auto* actorIdle = exportOf<UState>("Engine", s.actorIdle);
    auto* scoutIdle = exportOf<UState>("Engine", s.scoutIdle);
    EXPECT_EQ(actorIdle->functionMap, (std::unordered_map<Name, UFunction*>{{Name("Touch"), touch}}));
    EXPECT_EQ(scoutIdle->functionMap,
              (std::unordered_map<Name, UFunction*>{{Name("Touch"), touch}, {Name("Bump"), bump}}));
    EXPECT_TRUE(touch->linked);
    EXPECT_TRUE(bump->linked);
    // Functions declared in states are not the class's.
    EXPECT_TRUE(findClass("Engine.Scout")->classFunctionMap.empty());
    EXPECT_TRUE(findClass("Engine.Scout")->functionMap.empty());
}

void exactHook(UObject*, Frame&, void*) {}
void inheritedHook(UObject*, Frame&, void*) {}
void otherHook(UObject*, Frame&, void*) {}

TEST(ClassLink, FunctionMapsAndHooks) {
    bootScriptCore();
    vm::registerScriptHook("Actor", "Touch", exactHook);
    vm::registerInheritedScriptHook("Actor", "Touch", inheritedHook);
    vm::registerScriptHook("Pawn", "Tick", otherHook);

    ScriptPackage engine;
    int32_t object = engine.coreClass("Object");
    int32_t actor = engine.declareClass("Actor", object);
    int32_t actorTouch = engine.declare("Function", "Touch", actor);
    int32_t actorTick = engine.declare("Function", "Tick", actor);
    int32_t pawn = engine.declareClass("Pawn", actor);
    int32_t pawnTouch = engine.declare("Function", "Touch", pawn);
    int32_t pawnBump = engine.declare("Function", "Bump", pawn);
    ClassRecord actorRecord;
    actorRecord.superField = object;
    actorRecord.children = actorTouch;
    engine.setRecord(actor, actorRecord);
    FunctionRecord withNext;
    withNext.next = actorTick;
    engine.setRecord(actorTouch, withNext);
    engine.setRecord(actorTick, FunctionRecord{});
    ClassRecord pawnRecord;
    pawnRecord.superField = actor;
    pawnRecord.children = pawnTouch;
    engine.setRecord(pawn, pawnRecord);
    withNext.next = pawnBump;
    engine.setRecord(pawnTouch, withNext);
    engine.setRecord(pawnBump, FunctionRecord{});
    engine.install("Engine");

    UClass* pawnClass = findClass("Engine.Pawn");
    ASSERT_NE(pawnClass, nullptr);
    auto f = [](int32_t index) { return exportOf<UFunction>("Engine", index); };
    EXPECT_EQ(f(actorTouch)->hook, exactHook);
    EXPECT_EQ(f(pawnTouch)->hook, inheritedHook);
    // A hook of the subclass does not reach the inherited function.
    EXPECT_EQ(f(actorTick)->hook, nullptr);
    EXPECT_EQ(f(pawnBump)->hook, nullptr);
    EXPECT_EQ(pawnClass->classFunctionMap,
              (std::unordered_map<Name, UFunction*>{
                  {Name("Touch"), f(pawnTouch)}, {Name("Tick"), f(actorTick)}, {Name("Bump"), f(pawnBump)}}));
    EXPECT_EQ(findClass("Engine.Actor")->classFunctionMap.size(), 2u);
}

void normalizeNative(UObject*, Frame&, void*) {}
void spinNative(UObject*, Frame&, void*) {}

TEST(ClassLink, NativeFunctionsBindByNameWhenTheirClassLinks) {
    vm::registerNamedNative("Object", "Normalize", normalizeNative);
    vm::registerNamedNative("Object", "Spin", spinNative);
    vm::registry().natives[200] = nullptr;
    // The class link binds natives itself, not only through the layout's seam.
    objectServices().resolveNative = nullptr;
    ScriptCore core("object");
    int32_t normalize = core.package.declare("Function", "normalize", core.object);
    int32_t spin = core.package.declare("Function", "Spin", core.object);
    core.flagsRecord.next = normalize;
    FunctionRecord native;
    native.functionFlags = FunctionFlags::Native;
    native.next = spin;
    core.package.setRecord(normalize, native);
    native.next = 0;
    native.nativeIndex = 200;
    core.package.setRecord(spin, native);
    core.install();
    objects::bootCore();

    auto* normalizeFunction = exportOf<UFunction>("Core", normalize);
    auto* spinFunction = exportOf<UFunction>("Core", spin);
    EXPECT_EQ(normalizeFunction->native, normalizeNative);
    EXPECT_EQ(spinFunction->native, spinNative);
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
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->defaultObject, nullptr);
        EXPECT_FALSE(objects::loadProblems().empty());
        objects::loadProblems().clear();
        objects::detachLinker(Name("P"));
    }
}

} // namespace
} // namespace vc
