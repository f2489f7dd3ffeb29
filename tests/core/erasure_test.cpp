/*
 * Tests how objects leave the global registry: what is taken along with them, in which order they
 * are destroyed, and which references, maps, queues and linkers must let go of them. A typical
 * test builds types and instances, or installs packages and opens their linkers, plants pointers
 * to the doomed objects, erases them, and then inspects the planted places and the registry slots.
 * Indices are saved before an erasure, since an erased object can no longer be read. The last
 * tests cover killing, which keeps an object registered but swaps its values for a block shared by
 * its class.
 */
#include "engine/core/erasure.h"

#include "engine/core/frame.h"
#include "engine/core/garbage_collection.h"
#include "engine/core/linker.h"
#include "engine/core/object_references.h"
#include "engine/core/text_buffer.h"
#include "engine/vm/registry.h"
#include "tests/core/heap_types.h"
#include "tests/core/package_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace vc {
namespace {

using objects::registry;
using test::appendReference;
using test::arrayOf;
using test::HeapTypes;
using test::PropertySpec;
using test::referenceAt;
using test::valueOf;

// Being beyond a string's inline storage, each copy owns heap memory, so a value block dropped
// without destroying its strings, or destroyed twice, shows up under a memory checker.
const std::string kLongLabel = "a label too long to sit inside the string object itself";

// Thing holds a reference of every kind a value block can hold:
//   Target, Pair[2], Fixed (fixed array of 3 objects), List (dynamic array of
//   objects), Slots (dynamic array of Slot { Ref, Count }), Label, Health.
struct Things {
    // Must stay the first member: the initializers of slot and thing below already call it.
    HeapTypes heap;
    UStruct* slot = heap.structure("Slot");
    UClass* thing = heap.cls("Thing");

    Things() {
        heap.declare(slot, PropertyType::ObjectProperty, "Ref");
        heap.declare(slot, PropertyType::IntProperty, "Count");
        // Slot is laid out before Slots uses it as its element type; appendSlot and slotRef depend
        // on the size and offsets this sets.
        slot->ensureLinked();
        using enum PropertyType;
        // The order of these declarations is the order in which references are visited, so moving
        // a reference property changes the list the first test expects.
        heap.declare(thing, ObjectProperty, "Target");
        heap.declare(thing, ObjectProperty, "Pair", {.arrayDim = 2});
        heap.declare(thing, FixedArrayProperty, "Fixed",
                     {.inner = heap.property(ObjectProperty), .fixedCount = 3});
        heap.declare(thing, ArrayProperty, "List", {.inner = heap.property(ObjectProperty)});
        heap.declare(thing, ArrayProperty, "Slots",
                     {.inner = heap.property(StructProperty, "Inner", {.structType = slot})});
        heap.declare(thing, StrProperty, "Label");
        heap.declare(thing, IntProperty, "Health");
    }

    UObject* make(std::string_view name) { return heap.instance(thing, name); }

    // The elements of a fixed array lie inline in the value block, so the property's own address
    // is that of element 0 and the others follow at pointer distance. Returning a reference lets
    // callers write the element too.
    UObject*& fixed(UObject* object, int element) {
        return reinterpret_cast<UObject**>(&valueOf<uint8_t>(object, "Fixed"))[element];
    }
    // Grows the raw byte array by one whole struct, zero-filled by resize, then copies both
    // members to their linked offsets. The offsets are looked up on each call, so they follow the
    // struct's current layout.
    void appendSlot(UObject* object, UObject* ref, int32_t count) {
        std::vector<uint8_t>& slots = arrayOf(object, "Slots");
        size_t at = slots.size();
        slots.resize(at + size_t(slot->size));
        std::memcpy(slots.data() + at + slot->findProperty(Name("Ref"))->offset, &ref, sizeof ref);
        std::memcpy(slots.data() + at + slot->findProperty(Name("Count"))->offset, &count, sizeof count);
    }
    // The struct's size serves as the stride and Ref's offset as the position within an element;
    // plain object arrays such as List get by with referenceAt's defaults.
    UObject* slotRef(UObject* object, size_t element) {
        return referenceAt(arrayOf(object, "Slots"), element, size_t(slot->size),
                           size_t(slot->findProperty(Name("Ref"))->offset));
    }
    // Points every reference slot of `holder` at `target`, alternating with `other`
    // where there are several.
    void fill(UObject* holder, UObject* target, UObject* other) {
        // Pair[0] and Fixed[1] are left untouched, so they stay null in a fresh object and a walk
        // over the holder also meets empty slots.
        valueOf<UObject*>(holder, "Target") = target;
        valueOf<UObject*>(holder, "Pair", 1) = target;
        fixed(holder, 0) = other;
        fixed(holder, 2) = target;
        appendReference(arrayOf(holder, "List"), target);
        appendReference(arrayOf(holder, "List"), other);
        appendSlot(holder, other, 1);
        appendSlot(holder, target, 2);
    }
};

// The range check comes first because the index may lie past the end. Only the address is compared
// and the object is never read.
bool registered(const UObject* object, uint32_t index) {
    return index < registry().objects.size() && registry().objects[index] == object;
}

TEST(ObjectReferences, VisitsEverySlotInLayoutOrderAndCanOverwriteIt) {
    Things t;
    UObject* holder = t.make("Holder");
    UObject* x = t.make("X");
    UObject* y = t.make("Y");
    t.fill(holder, x, y);
    // A partial trailing element of a dynamic array holds no value.
    arrayOf(holder, "List").resize(2 * sizeof(UObject*) + 4);

    std::vector<UObject*> seen;
    objects::forEachReference(t.thing->properties, holder->values,
                              [&seen](UObject*& slot) { seen.push_back(slot); });
    // In order: Target, Pair[0] and [1], Fixed[0] to [2], List[0] and [1], then Ref of both Slots
    // elements. With 8-byte pointers the List was cut to 20 bytes, which hold two whole
    // references; the 4 bytes left over add no entry.
    std::vector<UObject*> expected{x, nullptr, x, y, nullptr, x, x, y, y, x};
    EXPECT_EQ(seen, expected);

    UObject* z = t.make("Z");
    // The visitor receives the slot itself by reference, so assigning to it changes the holder;
    // erasure needs this to null references in place.
    objects::forEachReference(t.thing->properties, holder->values, [z](UObject*& slot) { slot = z; });
    EXPECT_EQ(valueOf<UObject*>(holder, "Pair", 0), z);
    EXPECT_EQ(t.fixed(holder, 1), z);
    EXPECT_EQ(referenceAt(arrayOf(holder, "List"), 1), z);
    EXPECT_EQ(t.slotRef(holder, 0), z);
    // Health is no reference, so the overwriting walk must leave it alone.
    EXPECT_EQ(valueOf<int32_t>(holder, "Health"), 0);
}

TEST(ObjectReferences, SkipsPropertiesWithoutElementsAndRefusesAnEmptyVisitor) {
    Things t;
    UObject* holder = t.make("Holder");
    // The slot holds a real pointer, so a count of zero below comes from the dimension and not
    // from an empty slot.
    valueOf<UObject*>(holder, "Target") = holder;
    UProperty* target = t.thing->findProperty(Name("Target"));

    int visits = 0;
    auto count = [&visits](UObject*&) { ++visits; };
    for (int32_t dim : {0, -1}) {
        target->arrayDim = dim;
        objects::forEachReference({target}, holder->values, count);
    }
    EXPECT_EQ(visits, 0);
    target->arrayDim = 1;
    // This variant takes the address of the property's own value, not of the whole block, hence
    // the added offset.
    objects::forEachReferenceInProperty(target, holder->values + target->offset, count);
    EXPECT_EQ(visits, 1);

    // An empty visitor has to throw; returning quietly would look like a walk that found no
    // references.
    EXPECT_THROW(objects::forEachReference(t.thing->properties, holder->values, {}), std::bad_function_call);
    EXPECT_THROW(objects::forEachReferenceInProperty(target, holder->values, {}), std::bad_function_call);
}

TEST(Erasure, NullsEveryReferenceToTheSetInOtherObjectsAndClassDefaults) {
    Things t;
    UObject* holder = t.make("Holder");
    UObject* x = t.make("X");
    UObject* y = t.make("Y");
    t.fill(holder, x, y);
    UObject* defaults = t.thing->defaultObject.get();
    // The class's default object has a value block of its own, so its reference has to be found
    // and nulled separately from those of the instances.
    valueOf<UObject*>(defaults, "Target") = x;
    // Taken now because x is gone once eraseObjects returns.
    uint32_t xIndex = x->index;

    objects::eraseObjects({x});

    EXPECT_EQ(valueOf<UObject*>(holder, "Target"), nullptr);
    EXPECT_EQ(valueOf<UObject*>(holder, "Pair", 1), nullptr);
    EXPECT_EQ(t.fixed(holder, 2), nullptr);
    EXPECT_EQ(referenceAt(arrayOf(holder, "List"), 0), nullptr);
    EXPECT_EQ(t.slotRef(holder, 1), nullptr);
    EXPECT_EQ(valueOf<UObject*>(defaults, "Target"), nullptr);
    // References to objects that stay are kept.
    EXPECT_EQ(t.fixed(holder, 0), y);
    // Nulling an element does not remove it: y is still element 1 of List, although element 0 was
    // erased.
    EXPECT_EQ(referenceAt(arrayOf(holder, "List"), 1), y);
    EXPECT_EQ(t.slotRef(holder, 0), y);
    // Both Slot structs remain in the array, including the one whose Ref was nulled.
    EXPECT_EQ(arrayOf(holder, "Slots").size(), 2 * size_t(t.slot->size));

    EXPECT_EQ(registry().objects[xIndex], nullptr);
    UObject* later = t.make("Later");
    // Later is appended behind the emptied slot rather than put into it.
    EXPECT_GT(later->index, xIndex);
}

TEST(Erasure, ListenersHearOfTheSetFirstInRegistrationOrder) {
    Things t;
    UObject* holder = t.make("Holder");
    UObject* x = t.make("X");
    valueOf<UObject*>(holder, "Target") = x;
    uint32_t xIndex = x->index;

    std::vector<std::string> calls;
    std::vector<objects::EraseListener>& listeners = registry().eraseListeners;
    // The listener list belongs to the registry and may already hold entries, so the test counts
    // from here and cuts the list back to this length at the end.
    const size_t before = listeners.size();
    // Listeners run before any reference is nulled or object destroyed, which is why this one can
    // still read x's name and its registry slot.
    objects::addEraseListener([&](const std::unordered_set<UObject*>& set) {
        calls.push_back("first");
        EXPECT_EQ(set, std::unordered_set<UObject*>{x});
        // Nothing of the set has been touched yet.
        EXPECT_EQ(valueOf<UObject*>(holder, "Target"), x);
        EXPECT_TRUE(registered(x, xIndex));
        EXPECT_EQ(x->name, Name("X"));
    });
    objects::addEraseListener([&](const std::unordered_set<UObject*>&) { calls.push_back("second"); });
    // An empty listener is refused when it is added, not when it would first be called, so the
    // list has grown by two and not three.
    EXPECT_THROW(objects::addEraseListener({}), std::bad_function_call);
    EXPECT_EQ(listeners.size(), before + 2);

    objects::eraseObjects({x});
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(valueOf<UObject*>(holder, "Target"), nullptr);
    // An empty set notifies nobody: the log still has the two entries from the erasure before.
    objects::eraseObjects({});
    EXPECT_EQ(calls.size(), 2u);
    // They hold this test's locals: later tests in this process must not call them.
    listeners.resize(before);
}

// Q holds the class Gadget; P imports it.
struct GadgetPackages {
    // Table indices as the packages use them: exports count up from 1 and imports count down from
    // -1. Export 1 is exportObjects[0], and import -2 would be importObjects[1].
    int32_t gadget = 0;
    int32_t gadgetImport = 0;

    GadgetPackages() {
        test::bootMinimalCore();
        test::TestPackage q;
        gadget = q.exportObject("Gadget", 0);
        q.install("Q");
        test::TestPackage p;
        int32_t qImport = p.importPackage("Q");
        gadgetImport = p.importObject(qImport, "Class", "Gadget");
        p.install("P");
    }
    // The result is dereferenced at once, so the package must have been installed before.
    static Linker& open(const char* package) { return *objects::loadPackageLinker(Name(package)); }
};

TEST(Erasure, AnImportResolvedToAnErasedObjectStaysNull) {
    GadgetPackages packages;
    Linker& p = GadgetPackages::open("P");
    // Resolving P's import makes the object through Q and leaves it waiting in the load queue,
    // which gives the erasure three places to clean: P's import table, Q's export table and the
    // queue.
    UObject* gadget = p.objectAt(packages.gadgetImport);
    ASSERT_NE(gadget, nullptr);
    auto& queue = registry().loadQueue;
    ASSERT_NE(std::find(queue.begin(), queue.end(), gadget), queue.end());
    // Counts slots, not live objects, so a replacement Gadget appended by the later objectAt call
    // would show as growth.
    size_t registeredBefore = registry().objects.size();

    objects::eraseObjects({gadget});

    size_t importNumber = size_t(-packages.gadgetImport - 1);
    EXPECT_EQ(p.importObjects[importNumber], nullptr);
    // The import still counts as resolved although its object is null. That is what lets objectAt
    // answer null below instead of resolving the import again and making a second Gadget.
    EXPECT_TRUE(p.importResolved[importNumber]);
    EXPECT_EQ(p.objectAt(packages.gadgetImport), nullptr);
    EXPECT_EQ(registry().objects.size(), registeredBefore);
    // Its own package's open linker does not hand the erased export out again.
    EXPECT_EQ(GadgetPackages::open("Q").exportObjects[size_t(packages.gadget - 1)], nullptr);
    // The old pointer serves only as an address to search for; the object behind it no longer
    // exists.
    EXPECT_EQ(std::find(queue.begin(), queue.end(), gadget), queue.end());
}

// A function-local static is constructed on first use, so the log exists whenever a destructor
// writes to it.
std::vector<std::string>& destructionLog() {
    static std::vector<std::string> log;
    return log;
}

// Stands in for instances and the default object of the Logged class, so that each destruction
// leaves one "object" entry.
class LoggedObject : public UObject {
public:
    ~LoggedObject() override { destructionLog().push_back("object"); }
};

// A destructor's body runs before the members of its base class are destroyed. A default object
// that went down only with UClass's own members would therefore log "object" after "class"; the
// test wants "class" last, so erasure has to drop the default object first.
class LoggedClass : public UClass {
public:
    ~LoggedClass() override { destructionLog().push_back("class"); }
};

// Runs twice, with the default object named in the set and without, and expects the same outcome:
// it goes with its class either way and is destroyed only once.
TEST(Erasure, InstancesAndTheirSharedBlockGoBeforeTheirClassWithItsDefaultObject) {
    for (bool defaultObjectInSet : {false, true}) {
        SCOPED_TRACE(defaultObjectInSet ? "default object in the set" : "default object not in the set");
        HeapTypes heap;
        // Has to be registered before link(), which makes the default object, so that it too is a
        // LoggedObject and is counted.
        objects::registerClassFactory(Name("Logged"), [] { return std::make_unique<LoggedObject>(); });
        auto* cls = heap.cls<LoggedClass>("Logged");
        UProperty* label = heap.declare(cls, PropertyType::StrProperty, "Label");
        heap.declare(cls, PropertyType::ArrayProperty, "Bytes",
                     {.inner = heap.property(PropertyType::ByteProperty)});
        cls->link();
        valueOf<std::string>(cls->defaultObject.get(), "Label") = kLongLabel;
        // A second kind of owned memory in the default block, next to the long string.
        arrayOf(cls->defaultObject.get(), "Bytes").assign(100, 7);

        // The Label property goes in the same set as its class, although both describe the strings
        // inside the instances' blocks. Those blocks must be destroyed while the descriptions
        // still exist.
        std::unordered_set<UObject*> set{cls, label};
        // Entry 0 is the class, so the instances are entries 1 to 8. The index is stored beside
        // the pointer because it cannot be read from the object afterwards.
        std::vector<std::pair<UObject*, uint32_t>> slots{{cls, cls->index}};
        for (int i = 0; i < 8; ++i) {
            UObject* instance = heap.instance(cls, "Instance" + std::to_string(i));
            valueOf<std::string>(instance, "Label") = kLongLabel + std::to_string(i);
            set.insert(instance);
            slots.emplace_back(instance, instance->index);
        }
        UObject* first = slots[1].first;
        objects::markPendingKill(first);
        // Puts the first instance on the class's shared block, so the erasure also has to release
        // that block and its entry in killedDefaults.
        objects::killObject(first);
        ASSERT_TRUE(registry().killedDefaults.contains(cls));
        // Each of the next three instances sits in a different registry list, so a single erasure
        // has to clear all of them.
        objects::addScriptObject(slots[2].first);
        registry().bootDeferred.push_back(slots[3].first);
        registry().loadQueue.push_back(slots[4].first);
        UObject* defaults = cls->defaultObject.get();
        // Its slot is checked in both runs, also when the set does not name the default object.
        slots.emplace_back(defaults, defaults->index);
        if (defaultObjectInSet) set.insert(defaults);
        destructionLog().clear(); // constructing made and dropped prototypes

        objects::eraseObjects(set);

        // Eight instances, the default object and the class make ten; an object destroyed twice or
        // left alive would change the count.
        ASSERT_EQ(destructionLog().size(), 10u);
        EXPECT_EQ(destructionLog().back(), "class");
        EXPECT_EQ(std::count(destructionLog().begin(), destructionLog().end(), "object"), 9);
        for (auto [object, index] : slots)
            EXPECT_EQ(registry().objects[index], nullptr);
        EXPECT_TRUE(registry().killedDefaults.empty());
        EXPECT_TRUE(registry().scriptObjects.empty());
        EXPECT_TRUE(registry().bootDeferred.empty());
        EXPECT_TRUE(registry().loadQueue.empty());
    }
}

TEST(Erasure, FieldValuesGoWhileTheClassesThatLayThemOutAreIntact) {
    // A damaged package can make a property an instance of one of its own
    // classes; erased together, either may come first in the set.
    HeapTypes heap;
    std::unordered_set<UObject*> set;
    // The set's iteration order depends on hashing the addresses, so sixteen pairs make it likely
    // that both orders, class first and field first, occur in one run.
    for (int i = 0; i < 16; ++i) {
        UClass* cls = heap.cls("Kind" + std::to_string(i));
        heap.declare(cls, PropertyType::StrProperty, "Label");
        cls->link();
        UProperty* field = heap.property(PropertyType::IntProperty, "Field" + std::to_string(i));
        // From here the field is an instance of cls, and its new value block is laid out by cls.
        // Destroying the string in that block needs the class and its Label property, which may
        // come earlier in the set.
        field->objectClass = cls;
        field->values = allocateValueBlock(cls->size);
        cls->initializeValues(field->values);
        valueOf<std::string>(field, "Label") = kLongLabel;
        set.insert({cls, field});
    }
    objects::eraseObjects(set);
    // The erased objects are gone, so the set is consulted by address only.
    for (UObject* object : registry().objects)
        EXPECT_FALSE(object && set.contains(object));
}

TEST(Erasure, TheVmForgetsErasedNativeFunctions) {
    HeapTypes heap;
    UClass* cls = heap.cls("Gun");
    // Declared first, Fire heads the class's chain, so erasing it must move the head and not just
    // a link in the middle.
    UFunction* fire = heap.function("Fire", cls);
    UFunction* reload = heap.function("Reload", cls);
    vm::Registry& machine = vm::registry();
    machine.nativeFunctions[300] = fire;
    machine.nativeFunctions[301] = reload;
    // Fire is now reachable from the table and from currentNative, and each has to be cleared on
    // its own; Reload's entry must stay.
    machine.currentNative = fire;

    objects::eraseObjects({fire});

    EXPECT_EQ(machine.nativeFunctions[300], nullptr);
    EXPECT_EQ(machine.nativeFunctions[301], reload);
    EXPECT_EQ(machine.currentNative, nullptr);
    // The declaration chain skips the erased function.
    EXPECT_EQ(cls->children, reload);
}

// eraseObjects takes what the set names, so Derived survives the loss of its base class and must
// drop each pointer to it. erasePackageObjects differs: it takes dependents along.
TEST(Erasure, SurvivingTypesForgetTheErasedTypesTheyPointAt) {
    HeapTypes heap;
    UClass* base = heap.cls("Base");
    UState* walking = heap.state("Walking", base);
    UFunction* jump = heap.function("Jump", base);
    UStruct* vector = heap.structure("Vector");
    UEnum* kind = heap.make<UEnum>("EKind", heap.package());
    UProperty* goneInner = heap.property(PropertyType::ObjectProperty);

    UClass* derived = heap.cls("Derived", base);
    derived->withinClass = base;
    UProperty* first = heap.declare(derived, PropertyType::ObjectProperty, "First",
                                    {.propertyClass = base, .metaClass = base});
    // Declared between First and Second, so the chain has to be joined up again across the gap.
    UFunction* goneMember = heap.function("Gone", derived);
    UProperty* second = heap.declare(derived, PropertyType::StructProperty, "Second", {.structType = vector});
    UProperty* third = heap.declare(derived, PropertyType::ByteProperty, "Third", {.enumType = kind});
    UProperty* fourth = heap.declare(derived, PropertyType::ArrayProperty, "Fourth", {.inner = goneInner});
    derived->classFunctionMap[Name("Jump")] = jump;
    derived->stateMap[Name("Walking")] = walking;
    derived->autoState = walking;
    derived->dependencies.push_back({base, 0, 0});
    // A state counts as a member of the class it is made in, so Swimming ends up last in Derived's
    // chain.
    UState* swimming = heap.state("Swimming", derived);
    swimming->superField = walking;
    // States have a function map of their own, which must lose its entry just as the class's map
    // does.
    swimming->functionMap[Name("Jump")] = jump;

    objects::eraseObjects({base, walking, jump, vector, kind, goneInner, goneMember});

    EXPECT_EQ(derived->superField, nullptr);
    EXPECT_EQ(derived->withinClass, nullptr);
    EXPECT_EQ(derived->autoState, nullptr);
    EXPECT_TRUE(derived->classFunctionMap.empty());
    EXPECT_TRUE(derived->stateMap.empty());
    // The dependency entry stays and only its class pointer is nulled, unlike the maps above,
    // whose entries disappear altogether.
    EXPECT_EQ(derived->dependencies[0].dependencyClass, nullptr);
    EXPECT_EQ(swimming->superField, nullptr);
    EXPECT_TRUE(swimming->functionMap.empty());
    EXPECT_EQ(first->propertyClass, nullptr);
    EXPECT_EQ(first->metaClass, nullptr);
    EXPECT_EQ(second->structType, nullptr);
    EXPECT_EQ(third->enumType, nullptr);
    EXPECT_EQ(fourth->inner, nullptr);
    // The survivors stay chained in declaration order.
    std::vector<UField*> chain;
    for (UField* field = derived->children; field; field = field->next)
        chain.push_back(field);
    EXPECT_EQ(chain, (std::vector<UField*>{first, second, third, fourth, swimming}));

    // Script text alone is enough for the types to be told.
    auto* text = heap.make<UTextBuffer>("ScriptText", derived);
    derived->scriptText = text;
    objects::eraseObjects({text});
    EXPECT_EQ(derived->scriptText, nullptr);
}

TEST(Erasure, StateFramesInErasedStatesStartOverInNoState) {
    HeapTypes heap;
    UClass* actor = heap.cls("Actor");
    UState* walking = heap.state("Walking", actor);
    UState* idle = heap.state("Idle", actor);
    walking->script = {0x04, 0x0B, 0x0B};
    idle->script = {0x04, 0x0B, 0x0B};
    UObject* walker = heap.instance(actor, "Walker");
    UObject* idler = heap.instance(actor, "Idler");
    // Puts an object in the middle of a state: code points one byte into the script, and the other
    // fields get nonzero values so that a reset can be told from an untouched frame.
    auto enter = [](UObject* object, UState* state) {
        StateFrame& frame = object->stateFrame();
        frame.state = state;
        frame.node = state;
        // This points into the state's own script storage, so it would dangle once the state is
        // destroyed.
        frame.code = state->script.data() + 1;
        frame.latentAction = 3;
        frame.probeDisableMask = 5;
    };
    enter(walker, walking);
    enter(idler, idle);

    objects::eraseObjects({walking});

    const StateFrame& reset = walker->stateFrame();
    EXPECT_EQ(reset.object, walker);
    // Without a state, the frame's node falls back to the object's class.
    EXPECT_EQ(reset.node, actor);
    EXPECT_EQ(reset.state, nullptr);
    EXPECT_EQ(reset.code, nullptr);
    EXPECT_EQ(reset.latentAction, 0);
    EXPECT_EQ(reset.probeDisableMask, 0u);
    // Idler has the same class but is in a state that stays, so its frame must keep its position
    // and its pending action.
    const StateFrame& kept = idler->stateFrame();
    EXPECT_EQ(kept.state, idle);
    EXPECT_EQ(kept.code, idle->script.data() + 1);
    EXPECT_EQ(kept.latentAction, 3);
}

// Follows Q through its whole end: nothing goes while its linker is attached, and after detaching
// everything that belongs to Q or depends on it goes in one call.
TEST(Erasure, PackageObjectsWaitForTheLinkerToBeDetached) {
    test::bootMinimalCore();
    test::TestPackage q;
    int32_t gadget = q.exportObject("Gadget", 0);
    int32_t group = q.exportObject("G", gadget);
    // Thing's class is Gadget and it lies inside G, so it is reached both by class and by outer.
    int32_t thing = q.exportObject("Thing", gadget, group);
    q.install("Q");
    test::TestPackage p;
    int32_t gadgetImport = p.importObject(p.importPackage("Q"), "Class", "Gadget");
    int32_t widget = p.exportObject("Widget", gadgetImport);
    p.install("P");
    // R is detached but never erased, to show that erasing Q leaves other retired linkers alone.
    test::TestPackage r;
    r.install("R");
    GadgetPackages::open("R");

    Linker& qLinker = GadgetPackages::open("Q");
    Linker& pLinker = GadgetPackages::open("P");
    // Filled in a fixed order that later lines index: 0 is Q's package object, 1 Gadget, 2 G, 3
    // Thing. Widget, Derived and Part follow, which makes seven.
    std::vector<UObject*> doomed{qLinker.packageObject};
    for (int32_t index : {gadget, group, thing})
        doomed.push_back(qLinker.objectAt(index));
    UObject* widgetObject = pLinker.objectAt(widget);
    // Widget is an export of P, yet its class is Q's Gadget. It cannot outlive that class, so it
    // is doomed although P stays open.
    ASSERT_EQ(widgetObject->objectClass, doomed[1]);
    doomed.push_back(widgetObject);
    // Elsewhere: a class derived from Gadget and an object inside Widget.
    HeapTypes heap;
    UClass* derived = heap.cls("Derived", static_cast<UClass*>(doomed[1]));
    doomed.push_back(derived);
    doomed.push_back(heap.make<UObject>("Part", widgetObject));
    UClass* holderClass = heap.cls("Holder");
    heap.declare(holderClass, PropertyType::ObjectProperty, "Target");
    UObject* holder = heap.instance(holderClass, "Holder");
    // Merely pointing at a doomed object is no dependence: Holder stays and only its reference is
    // nulled.
    valueOf<UObject*>(holder, "Target") = doomed[3];

    // Counts occupied slots, since erasure empties slots without shortening the registry.
    auto live = [] {
        return std::count_if(registry().objects.begin(), registry().objects.end(),
                             [](UObject* o) { return o != nullptr; });
    };
    auto before = live();
    // Q's linker is still attached, so the call must do nothing and report zero.
    EXPECT_EQ(objects::erasePackageObjects(Name("Q")), 0u);
    EXPECT_EQ(live(), before);

    objects::detachLinker(Name("R"));
    objects::detachLinker(Name("Q"));
    // Read after detaching but before erasing, while the objects still exist.
    std::vector<uint32_t> indices;
    for (UObject* object : doomed)
        indices.push_back(object->index);

    // Seven objects: the four of Q itself, plus Widget by class, Derived by superclass and Part by
    // outer.
    EXPECT_EQ(objects::erasePackageObjects(Name("Q")), doomed.size());

    EXPECT_EQ(live(), before - ptrdiff_t(doomed.size()));
    for (uint32_t index : indices)
        EXPECT_EQ(registry().objects[index], nullptr);
    // Q's linker was freed along with its objects, which leaves R's as the only retired one.
    ASSERT_EQ(registry().retiredLinkers.size(), 1u);
    EXPECT_EQ(registry().retiredLinkers[0]->packageName, Name("R"));
    // P's linker remains usable, so its tables must not keep the addresses of Gadget and Widget.
    EXPECT_EQ(pLinker.importObjects[size_t(-gadgetImport - 1)], nullptr);
    EXPECT_EQ(pLinker.exportObjects[size_t(widget - 1)], nullptr);
    EXPECT_EQ(valueOf<UObject*>(holder, "Target"), nullptr);
    EXPECT_TRUE(registered(holder, holder->index));
    EXPECT_TRUE(registered(pLinker.packageObject, pLinker.packageObject->index));
    // Whatever is still queued must be a survivor; a doomed entry left here would be read on the
    // next flush.
    for (UObject* queued : registry().loadQueue)
        EXPECT_EQ(std::find(doomed.begin(), doomed.end(), queued), doomed.end());
    // Nothing is left to erase a second time.
    EXPECT_EQ(objects::erasePackageObjects(Name("Q")), 0u);
}

TEST(Erasure, ObjectsOutsideTheFreedPackageForgetItsLinker) {
    test::bootMinimalCore();
    test::TestPackage q;
    int32_t gadget = q.exportObject("Gadget", 0);
    q.install("Q");
    Linker& qLinker = GadgetPackages::open("Q");
    qLinker.objectAt(gadget);
    // Damaged data can leave an object made by Q's linker outside Q, still
    // waiting to load.
    HeapTypes heap;
    UObject* stray = heap.make<UObject>("Stray", heap.package());
    // The stray lies outside Q and does not depend on it, so it survives; its link to Q's linker
    // is what has to be cut.
    stray->linker = &qLinker;
    stray->exportIndex = gadget;
    stray->loaded = false;
    // Queued and not yet loaded, with a linker and an export index: the next flush would read the
    // stray through that linker.
    registry().loadQueue.push_back(stray);

    // Detaching only retires the linker. erasePackageObjects frees it, so the stray's pointer has
    // to be cleared by then.
    objects::detachLinker(Name("Q"));
    EXPECT_GT(objects::erasePackageObjects(Name("Q")), 0u);
    EXPECT_EQ(stray->linker, nullptr);
    EXPECT_EQ(stray->exportIndex, 0);
    EXPECT_EQ(std::find(registry().loadQueue.begin(), registry().loadQueue.end(), stray),
              registry().loadQueue.end());
    objects::ensureLoaded(stray); // reads nothing through the freed linker
    objects::flushLoadQueue();
}

// Objects that outlived the package's world (a login's viewport and console)
// go in the package's erasure, with what lies inside them or derives from
// them, and references to them read None; while the package cannot go,
// neither do they.
TEST(Erasure, ObjectsErasedAlongWithAPackageGoWithWhatDependsOnThem) {
    GadgetPackages packages;
    Linker& q = GadgetPackages::open("Q");
    UObject* gadget = q.objectAt(packages.gadget);
    HeapTypes heap;
    UObject* viewport = heap.make<UObject>("Viewport", heap.package());
    // Made inside Viewport and never named in a call: it has to go because its outer goes, just as
    // DerivedFromExtra goes with its superclass.
    UObject* console = heap.make<UObject>("Console", viewport);
    UClass* extra = heap.cls("Extra");
    UClass* derived = heap.cls("DerivedFromExtra", extra);
    UClass* holderClass = heap.cls("Holder");
    heap.declare(holderClass, PropertyType::ObjectProperty, "Target", {.arrayDim = 3});
    UObject* holder = heap.instance(holderClass, "Holder");
    // One element for each way of being doomed: an object of Q, an object named in the call, and
    // an object that merely depends on a named one.
    valueOf<UObject*>(holder, "Target", 0) = gadget;
    valueOf<UObject*>(holder, "Target", 1) = viewport;
    valueOf<UObject*>(holder, "Target", 2) = console;
    const std::vector<uint32_t> indices{gadget->index, viewport->index, console->index, extra->index,
                                        derived->index};

    // Q is still attached, so the additional object is spared as well and references to it stay as
    // they were.
    EXPECT_EQ(objects::erasePackageObjects(Name("Q"), {viewport}), 0u);
    EXPECT_TRUE(registered(viewport, indices[1]));
    EXPECT_EQ(valueOf<UObject*>(holder, "Target", 1), viewport);

    // Now six go: Q's package object, Gadget, Viewport, Console, Extra and DerivedFromExtra. The
    // null in the list is ignored and not counted.
    objects::detachLinker(Name("Q"));
    // With Q's package object.
    EXPECT_EQ(objects::erasePackageObjects(Name("Q"), {viewport, nullptr, extra}), 6u);
    for (uint32_t index : indices)
        EXPECT_EQ(registry().objects[index], nullptr) << index;
    for (int element = 0; element < 3; ++element)
        EXPECT_EQ(valueOf<UObject*>(holder, "Target", element), nullptr) << element;
    EXPECT_TRUE(registered(holder, holder->index));
}

// A package object erased as a plain object, as the collector or a caller's
// set may do, leaves no linker pointing at it: neither an open one, which
// would make it the outer of its next export, nor a retired one, which
// erasePackageObjects reads.
TEST(Erasure, LinkersForgetTheirErasedPackageObject) {
    GadgetPackages packages;
    Linker& open = GadgetPackages::open("Q");
    Linker& retired = GadgetPackages::open("P");
    // Leaves Q's linker open and P's retired, so the one erasure below covers both kinds.
    objects::detachLinker(Name("P"));
    objects::eraseObjects({open.packageObject, retired.packageObject});
    EXPECT_EQ(open.packageObject, nullptr);
    EXPECT_EQ(retired.packageObject, nullptr);
    // P's retired linker no longer has a package object, so there is nothing to erase, and the
    // call must cope with the null pointer.
    EXPECT_EQ(objects::erasePackageObjects(Name("P")), 0u);
    // Q's open linker still makes exports; with its package object gone, the new Gadget simply has
    // no outer.
    UObject* gadget = open.objectAt(packages.gadget);
    ASSERT_NE(gadget, nullptr);
    EXPECT_EQ(gadget->outer, nullptr);
}

// Dependencies usually point back in the registry; these point forward and
// settle only on a later look: Early's outer is Later, whose class is Q's
// Gadget, Earliest's outer is Early, and Older's super field is a class
// derived from Gadget that was made after it.
TEST(Erasure, ObjectsThatDependOnLaterObjectsGoToo) {
    test::bootMinimalCore();
    HeapTypes heap;
    // Made before Q is opened, so these get earlier registry slots than the objects they will be
    // made to depend on.
    UObject* earliest = heap.make<UObject>("Earliest", heap.package());
    UObject* early = heap.make<UObject>("Early", heap.package());
    UClass* older = heap.cls("Older");
    UObject* keeper = heap.make<UObject>("Keeper", heap.package());
    test::TestPackage q;
    int32_t gadget = q.exportObject("Gadget", 0);
    q.install("Q");
    Linker& qLinker = GadgetPackages::open("Q");
    auto* gadgetClass = static_cast<UClass*>(qLinker.objectAt(gadget));
    UObject* later = heap.make<UObject>("Later", heap.package());
    later->objectClass = gadgetClass;
    UClass* derived = heap.cls("Derived", gadgetClass);
    // Walking the registry in order, a first look can doom Later and Derived, whose class and
    // superclass is Gadget. A second look finds Early and Older, and only a third finds Earliest,
    // which comes before Early. Stopping after one or two looks would leave objects with dangling
    // pointers.
    early->outer = later;
    earliest->outer = early;
    older->superField = derived;

    objects::detachLinker(Name("Q"));
    std::vector<uint32_t> gone{earliest->index, early->index, older->index, later->index, derived->index};
    // More than the five listed, because Q's package object and Gadget itself are counted too.
    EXPECT_GT(objects::erasePackageObjects(Name("Q")), gone.size());
    for (uint32_t index : gone)
        EXPECT_EQ(registry().objects[index], nullptr) << index;
    // Shares the heap package with the doomed objects but depends on none of them, so it shows
    // that the repeated looks do not take too much.
    EXPECT_TRUE(registered(keeper, keeper->index));
}

// Erasure keeps each registered class's reference slots from one erasure to
// the next and follows the registry past the slots erased objects leave: a
// struct laid out again in between moves its members, objects registered in
// between are walked, and the emptied slots are passed over.
TEST(Erasure, LaterErasuresFollowNewLayoutsAndNewObjects) {
    Things t;
    UClass* holderClass = t.heap.cls("Holder");
    t.heap.declare(holderClass, PropertyType::StructProperty, "Member", {.structType = t.slot});
    UObject* first = t.heap.instance(holderClass, "First");
    UObject* x = t.make("X");
    UProperty* ref = t.slot->findProperty(Name("Ref"));
    UProperty* count = t.slot->findProperty(Name("Count"));
    // Where the struct starts within the holder. Relinking Slot moves Ref and Count inside the
    // struct but not the struct itself, so this stays valid throughout.
    const int64_t member = holderClass->findProperty(Name("Member"))->offset;
    valueOf<UObject*>(first, "Member") = x; // Ref comes first
    objects::eraseObjects({x});
    EXPECT_EQ(valueOf<UObject*>(first, "Member"), nullptr);

    // Count first now: Ref moves behind it, the class's own layout stays.
    t.slot->children = count;
    count->next = ref;
    ref->next = nullptr;
    // Computes the offsets again from the new chain. Slots kept from the first erasure would still
    // place Ref at its former offset.
    t.slot->link();
    ASSERT_GT(ref->offset, 0);
    UObject* second = t.heap.instance(holderClass, "Second");
    UObject* y = t.make("Y");
    // One holder was made before the new layout and one after; both share the class and must be
    // walked at Ref's new offset.
    for (UObject* holder : {first, second}) {
        std::memcpy(holder->values + member + ref->offset, &y, sizeof y);
        *reinterpret_cast<int32_t*>(holder->values + member + count->offset) = 7;
    }
    objects::eraseObjects({y});
    for (UObject* holder : {first, second}) {
        UObject* left = nullptr;
        std::memcpy(&left, holder->values + member + ref->offset, sizeof left);
        EXPECT_EQ(left, nullptr);
        // Count now lies where Ref used to, and its value must come through the erasure unchanged.
        EXPECT_EQ(*reinterpret_cast<int32_t*>(holder->values + member + count->offset), 7);
    }

    // Many erased in turn, each referred to by a holder made after the last erasure.
    for (int round = 0; round < 50; ++round) {
        // The holders are not erased, so by the last round the walk covers fifty of them, each of
        // which must have been picked up although it was made after the previous erasure.
        UObject* holder = t.make("Round");
        UObject* target = t.make("Target");
        valueOf<UObject*>(holder, "Target") = target;
        const uint32_t targetIndex = target->index;
        objects::eraseObjects({target});
        EXPECT_EQ(valueOf<UObject*>(holder, "Target"), nullptr) << round;
        EXPECT_EQ(registry().objects[targetIndex], nullptr);
    }
}

// The slots kept for a class name the structs its values hold: erasing such
// a struct while the class stays drops them, and the next erasure takes the
// class's slots afresh (reading the kept ones would read freed memory).
TEST(Erasure, KeptSlotsForgetAnErasedStructTheClassHeld) {
    // RefPair is a separate struct so that it can be erased while Keeper, the class holding it,
    // stays.
    Things t;
    UStruct* pair = t.heap.structure("RefPair");
    t.heap.declare(pair, PropertyType::ObjectProperty, "A");
    t.heap.declare(pair, PropertyType::ObjectProperty, "B");
    pair->ensureLinked();
    UClass* holderClass = t.heap.cls("Keeper");
    t.heap.declare(holderClass, PropertyType::ObjectProperty, "Own");
    t.heap.declare(holderClass, PropertyType::StructProperty, "Held", {.structType = pair});
    UObject* holder = t.heap.instance(holderClass, "Holder");
    UObject* x = t.make("X");
    valueOf<UObject*>(holder, "Own") = x;
    // This first erasure is what makes Keeper's slots be taken and kept; without it the later ones
    // would have nothing outdated to fall back on.
    objects::eraseObjects({x});
    EXPECT_EQ(valueOf<UObject*>(holder, "Own"), nullptr);

    // The struct goes with its member properties A and B. Held itself stays in Keeper, as a struct
    // property that has lost its struct.
    std::unordered_set<UObject*> types{pair};
    for (UField* field = pair->children; field; field = field->next)
        types.insert(field);
    objects::eraseObjects(types);
    UObject* y = t.make("Y");
    // Own lies directly in the class, so it must still be found and nulled now that Held no longer
    // describes anything.
    valueOf<UObject*>(holder, "Own") = y;
    objects::eraseObjects({y});
    EXPECT_EQ(valueOf<UObject*>(holder, "Own"), nullptr);
}

// The slot and the made name of an erased object serve the next object that
// may take a free slot, unless script code names the object by its index (a
// later object would be reached through the stale index) or another object
// holds the name too; objects that may not take a free slot append.
TEST(Erasure, ErasedSlotsAndMadeNamesServeLaterObjects) {
    HeapTypes heap;
    UClass* thing = heap.cls("SlotThing");
    // The first two flags set up the obstacles, reuse is handed to constructObject for the later
    // object, and the last two say whether that object should get the freed slot and the freed
    // name.
    struct Case {
        const char* what;
        bool namedByCode;
        bool nameHeldTwice;
        bool reuse;
        bool slotServes;
        bool nameServes;
    } cases[] = {
        {"plain", false, false, true, true, true},
        {"named by code", true, false, true, false, true},
        {"name held twice", false, true, true, true, false},
        {"a later object that appends", false, false, false, false, true},
    };
    // Slot and name are judged apart. A name held twice still leaves the slot free, and an object
    // that must append still gets the freed name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The empty Name asks for a made name, the only kind this test expects to be handed out
        // again.
        UObject* gone = objects::constructObject(thing, heap.package(), Name(), 0, true);
        ASSERT_NE(gone, nullptr);
        const uint32_t index = gone->index;
        const Name name = gone->name;
        if (c.namedByCode) {
            // The call is more than a query: once an index has been given out for code, the slot
            // is no longer offered to later objects.
            EXPECT_EQ(objects::indexForCode(gone), int32_t(index));
        }
        // A second holder of the very same name, which survives gone and so keeps the name taken.
        UObject* namesake = c.nameHeldTwice ? heap.instance(thing, name.toString()) : nullptr;
        objects::eraseObjects({gone});
        EXPECT_EQ(registry().objects[index], nullptr);

        UObject* next = objects::constructObject(thing, heap.package(), Name(), 0, c.reuse);
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(next->index == index, c.slotServes);
        EXPECT_EQ(next->name == name, c.nameServes);
        if (!c.slotServes) {
            // A slot that was not reused must stay empty, so a stale index in code reads null
            // instead of some unrelated object.
            EXPECT_EQ(registry().objects[index], nullptr);
        }
        // Clears away what this case made, so that no object from it still holds a name or slot
        // during the next one.
        objects::eraseObjects({next});
        if (namesake) objects::eraseObjects({namesake});
    }
}

// Objects erased in a batch stay registered, pending kill, until the batch is
// full; an erasure by other means takes them off it.
TEST(Erasure, ABatchWaitsUntilFullAndLosesWhatOtherErasuresTake) {
    Things t;
    // The batch is shared by the whole process and may already hold objects, so the checks are
    // relative to this count.
    const size_t before = objects::batchedForErasure();
    UObject* x = t.make("BatchedX");
    UObject* holder = t.make("BatchedHolder");
    valueOf<UObject*>(holder, "Target") = x;
    const uint32_t index = x->index;
    objects::eraseInBatch(x);
    EXPECT_TRUE(x->pendingKill);
    // Waiting in the batch changes nothing but the mark: the object keeps its slot, and Holder may
    // go on pointing at it.
    EXPECT_TRUE(registered(x, index));
    EXPECT_EQ(objects::batchedForErasure(), before + 1);
    // Erasing x directly must also remove it from the batch, or the batch would later erase an
    // object that no longer exists.
    objects::eraseObjects({x});
    EXPECT_EQ(objects::batchedForErasure(), before);
    EXPECT_EQ(valueOf<UObject*>(holder, "Target"), nullptr);

    // A full batch goes at once, and what referred to its objects forgets them.
    size_t made = 0;
    // Adds objects until the batch empties itself, which shows as a count of zero. The upper bound
    // ends the loop should that never happen.
    do {
        UObject* object = t.make("Batched" + std::to_string(made++));
        // Holder always points at the newest object, so after the loop this is the one that filled
        // the batch, and its reference must be null.
        valueOf<UObject*>(holder, "Target") = object;
        objects::eraseInBatch(object);
    } while (objects::batchedForErasure() != 0 && made < 100000);
    EXPECT_EQ(objects::batchedForErasure(), 0u);
    EXPECT_EQ(valueOf<UObject*>(holder, "Target"), nullptr);
    // Objects already waiting count towards a full batch: with 2 there beforehand, at least 62
    // more have to be made.
    EXPECT_GE(made + before, 64u);
}

TEST(Killing, PendingKillCounterCountsEveryMark) {
    HeapTypes heap;
    EXPECT_EQ(objects::pendingKillCount(), 0u);
    objects::markPendingKill(nullptr);
    EXPECT_EQ(objects::pendingKillCount(), 0u);
    objects::markPendingKill(heap.package());
    EXPECT_TRUE(heap.package()->pendingKill);
    objects::markPendingKill(heap.package());
    // Counts marks and not objects: the same package marked twice gives 2, while marking null adds
    // nothing.
    EXPECT_EQ(objects::pendingKillCount(), 2u);
}

TEST(Killing, KilledObjectsOfAClassShareOneBlockOfItsDefaults) {
    HeapTypes heap;
    UClass* actor = heap.cls("Actor");
    heap.declare(actor, PropertyType::IntProperty, "Health");
    heap.declare(actor, PropertyType::StrProperty, "Label");
    actor->link();
    valueOf<int32_t>(actor->defaultObject.get(), "Health") = 7;
    valueOf<std::string>(actor->defaultObject.get(), "Label") = kLongLabel;
    UObject* a = heap.instance(actor, "A");
    UObject* b = heap.instance(actor, "B");
    // Each instance departs from the defaults in one property, so finding the default values
    // afterwards proves that its own block was given up.
    valueOf<int32_t>(a, "Health") = 9;
    valueOf<std::string>(b, "Label") = kLongLabel + "!";
    // Creates a state frame, so that the kill has one to discard.
    a->stateFrame();

    for (UObject* object : {a, b}) {
        objects::markPendingKill(object);
        objects::killObject(object);
    }

    ASSERT_EQ(registry().killedDefaults.size(), 1u);
    uint8_t* shared = registry().killedDefaults.at(actor);
    // The shared block is a copy. Handing out the default object's own block would let a write
    // through a killed object change the defaults.
    EXPECT_NE(shared, actor->defaultObject->values);
    for (UObject* object : {a, b}) {
        EXPECT_EQ(object->values, shared);
        EXPECT_TRUE(object->sharedValues);
        EXPECT_EQ(valueOf<int32_t>(object, "Health"), 7);
        EXPECT_EQ(valueOf<std::string>(object, "Label"), kLongLabel);
        // Killing, unlike erasing, leaves the object in its registry slot, so pointers to it stay
        // valid.
        EXPECT_TRUE(registered(object, object->index));
    }
    EXPECT_EQ(a->stateFrameData, nullptr);
    // A write through one killed object is seen by the other, while the default object keeps its
    // 7.
    valueOf<int32_t>(a, "Health") = 3;
    EXPECT_EQ(valueOf<int32_t>(b, "Health"), 3);
    EXPECT_EQ(valueOf<int32_t>(actor->defaultObject.get(), "Health"), 7);
}

// Every killed holder of the shared block goes together with what the block
// refers to: nobody is left to clear the block, yet the next kill hands it out.
TEST(Killing, TheSharedBlockForgetsErasedObjectsWhenAllItsHoldersGoToo) {
    // The same check for both ways out of the registry: a direct erasure, and the collector
    // working on the list of script objects.
    const std::function<void(const std::unordered_set<UObject*>&)> erasers[] = {
        objects::eraseObjects,
        [](const std::unordered_set<UObject*>& set) {
            for (UObject* object : set)
                objects::addScriptObject(object);
            objects::collectScriptObjects();
        },
    };
    for (const auto& erase : erasers) {
        HeapTypes heap;
        UClass* actor = heap.cls("Actor");
        heap.declare(actor, PropertyType::ObjectProperty, "Target");
        actor->link();
        UObject* holder = heap.instance(actor, "Holder");
        UObject* target = heap.instance(actor, "Target");
        objects::markPendingKill(holder);
        objects::killObject(holder);
        valueOf<UObject*>(holder, "Target") = target; // written through the shared block

        erase({holder, target});

        // A new kill of the same class receives the block that was kept for it. Had the block not
        // been cleaned, Target would still hold the address of the erased object.
        UObject* next = heap.instance(actor, "Next");
        objects::markPendingKill(next);
        objects::killObject(next);
        EXPECT_EQ(valueOf<UObject*>(next, "Target"), nullptr);
        // Erasing the class as well drops its shared block, so the next round starts with a new
        // one.
        objects::eraseObjects({next, actor});
        // The list belongs to the registry and not to this round's heap, so it is emptied by hand.
        registry().scriptObjects.clear();
    }
}

TEST(Killing, DoesNothingUnlessPendingKillAndNotKilledWithDefaultsToCopy) {
    HeapTypes heap;
    UClass* actor = heap.cls("Actor");
    heap.declare(actor, PropertyType::IntProperty, "Health");
    UClass* bare = heap.cls("Bare"); // laid out, but without a default object
    heap.declare(bare, PropertyType::IntProperty, "Health");
    // Lays the class out so that its size is known for allocating a block.
    bare->ensureLinked();

    struct Case {
        const char* name;
        std::function<UObject*()> make;
    };
    // Builds an object by hand, with a block of the class's size, because the class may lack a
    // default object to start from. The mark is set directly on the object.
    auto object = [&](UClass* cls, bool pendingKill) {
        UObject* made = heap.make<UObject>("Object", heap.package());
        made->objectClass = cls;
        made->values = allocateValueBlock(cls->size);
        made->pendingKill = pendingKill;
        return made;
    };
    // Each case breaks one condition for killing and leaves the others met, so that no other guard
    // can hide a missing one.
    std::vector<Case> cases{
        {"not pending kill", [&] { return heap.instance(actor, "Alive"); }},
        {"already killed",
         [&] {
             // This object already sits on the shared block; a second kill must neither replace
             // that block nor drop the shared mark.
             UObject* made = heap.instance(actor, "Dead");
             objects::markPendingKill(made);
             objects::killObject(made);
             return made;
         }},
        {"no values",
         [&] {
             UObject* made = object(actor, true);
             freeValueBlock(made->values);
             // Nulled right after the release, so that the block is not freed again with the
             // object.
             made->values = nullptr;
             return made;
         }},
        {"no class",
         [&] {
             UObject* made = object(actor, true);
             made->objectClass = nullptr;
             return made;
         }},
        {"class without default object", [&] { return object(bare, true); }},
        {"default object without values",
         [&] {
             // A class of its own, since taking the values away from Actor's default object would
             // spoil the other cases.
             UClass* empty = heap.cls("Empty");
             empty->link();
             UObject* made = object(empty, true);
             freeValueBlock(empty->defaultObject->values);
             empty->defaultObject->values = nullptr;
             return made;
         }},
    };
    objects::killObject(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UObject* target = c.make();
        // Taken before the call and compared after it. The number of shared blocks is not assumed
        // to be zero, since the "already killed" case leaves one behind.
        uint8_t* values = target->values;
        bool shared = target->sharedValues;
        size_t blocks = registry().killedDefaults.size();
        objects::killObject(target);
        EXPECT_EQ(target->values, values);
        EXPECT_EQ(target->sharedValues, shared);
        EXPECT_EQ(registry().killedDefaults.size(), blocks);
    }
}

} // namespace
} // namespace vc
