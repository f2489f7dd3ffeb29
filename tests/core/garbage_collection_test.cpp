/*
 * Checks when a collection of script objects is due and what it erases. Script objects are entered
 * in the global registry's scriptObjects set; the threshold tests compare the size of that set
 * with a minimum and with lastCollectCount, which a collection sets to the number of survivors.
 * The reachability test builds a small object graph, runs collectScriptObjects and reads the
 * registry slots afterwards. Objects outside the set act as the roots, so a script object lives on
 * only if one of them leads to it.
 */
#include "engine/core/garbage_collection.h"

#include "engine/core/erasure.h"
#include "engine/core/object_services.h"
#include "tests/core/heap_types.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vc {
namespace {

using objects::registry;
using test::appendReference;
using test::arrayOf;
using test::HeapTypes;
using test::valueOf;

// A collection is due once the count is at least the minimum and at least twice the last count.
// With a minimum of 4096, a last count of 3000 moves the threshold to 6000, while 1000 doubles to
// only 2000 and leaves the minimum in charge.
TEST(GarbageCollection, ShouldCollectOnceTheCountReachesTheMinimumAndTwiceTheLastCount) {
    struct Case {
        uint64_t minimum, lastCollectCount;
        size_t scriptObjects;
        bool expected;
    };
    const Case cases[] = {
        {4096, 0, 4095, false},    {4096, 0, 4096, true},    {4096, 3000, 4096, false},
        {4096, 3000, 5999, false}, {4096, 3000, 6000, true}, {4096, 1000, 4095, false},
        {10, 0, 10, true},         {0, 0, 0, true},
    };
    // These objects only serve as distinct addresses in the set. One block of 6000, the largest
    // count among the cases, is reused by all of them.
    auto storage = std::make_unique<UObject[]>(6000);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.minimum) + " " + std::to_string(c.lastCollectCount) + " " +
                     std::to_string(c.scriptObjects));
        // Without this, the addresses of a larger case would stay in the set, and the case of 4095
        // after the one of 6000 would still count 6000.
        registry().scriptObjects.clear();
        for (size_t i = 0; i < c.scriptObjects; ++i)
            objects::addScriptObject(&storage[i]);
        registry().lastCollectCount = c.lastCollectCount;
        EXPECT_EQ(objects::scriptObjectCount(), c.scriptObjects);
        EXPECT_EQ(objects::shouldCollect(c.minimum), c.expected);
    }
    // The block is freed when the test ends, so the set must not keep addresses into it.
    registry().scriptObjects.clear();
}

TEST(GarbageCollection, TheCountLeftByACollectionDoublesTheNextThreshold) {
    HeapTypes heap;
    UClass* bag = heap.cls("Bag");
    heap.declare(bag, PropertyType::ArrayProperty, "Items",
                 {.inner = heap.property(PropertyType::ObjectProperty)});
    UClass* item = heap.cls("Item");
    UObject* root = heap.instance(bag, "Root");
    auto makeItem = [&] {
        UObject* made = heap.instance(item, "");
        objects::addScriptObject(made);
        return made;
    };
    // Root is not a script object, so the 3000 items in its array survive. The items made after
    // this loop are held by nothing.
    for (int i = 0; i < 3000; ++i)
        appendReference(arrayOf(root, "Items"), makeItem());
    while (objects::scriptObjectCount() < 4095)
        makeItem();
    EXPECT_FALSE(objects::shouldCollect(4096));
    makeItem();
    EXPECT_TRUE(objects::shouldCollect(4096));

    // Of the 4096 script objects the 1096 loose ones go. The 3000 left become the last count, so
    // the next collection is due at 6000, not at 4096.
    objects::collectScriptObjects();
    EXPECT_EQ(registry().lastCollectCount, 3000u);
    EXPECT_EQ(objects::scriptObjectCount(), 3000u);
    while (objects::scriptObjectCount() < 5999)
        makeItem();
    EXPECT_FALSE(objects::shouldCollect(4096));
    makeItem();
    EXPECT_TRUE(objects::shouldCollect(4096));
}

TEST(GarbageCollection, KeepsWhatNonScriptObjectsReachAndErasesTheRest) {
    HeapTypes heap;
    UStruct* slot = heap.structure("Slot");
    heap.declare(slot, PropertyType::ObjectProperty, "Ref");
    // Linking fixes the size of the struct, which the array element below is sized by.
    slot->ensureLinked();
    UClass* holder = heap.cls("Holder");
    heap.declare(holder, PropertyType::ArrayProperty, "Slots",
                 {.inner = heap.property(PropertyType::StructProperty, "Inner", {.structType = slot})});
    UClass* node = heap.cls("Node");
    heap.declare(node, PropertyType::ObjectProperty, "Next");
    UClass* actor = heap.cls("Actor");
    heap.declare(actor, PropertyType::ObjectProperty, "Target");

    auto script = [&](std::string_view name, UObject* outer = nullptr) {
        UObject* made = HeapTypes::instance(node, name, outer ? outer : heap.package());
        objects::addScriptObject(made);
        return made;
    };
    // Kept: through a struct in a dynamic array of a non-script object, then
    // along Next; the outer of a kept script object; the outer of a non-script object.
    UObject* keeperOuter = script("KeeperOuter");
    // Nothing but this outer link leads to KeeperOuter.
    UObject* keeper = script("Keeper", keeperOuter);
    UObject* chained = script("Chained");
    valueOf<UObject*>(keeper, "Next") = chained;
    UObject* packageOuter = script("PackageOuter");
    HeapTypes::instance(actor, "Inside", packageOuter);
    UObject* root = heap.instance(holder, "Root");
    std::vector<uint8_t>& slots = arrayOf(root, "Slots");
    // The array holds raw bytes, so one element is made by hand: room for one Slot, with the
    // reference at its start, as Ref is the only field.
    slots.resize(size_t(slot->size));
    std::memcpy(slots.data(), &keeper, sizeof keeper);
    // Erased: a cycle nothing else reaches, an unreferenced object, and one
    // referenced only by the former values of a killed actor.
    UObject* cycleA = script("CycleA");
    UObject* cycleB = script("CycleB");
    valueOf<UObject*>(cycleA, "Next") = cycleB;
    valueOf<UObject*>(cycleB, "Next") = cycleA;
    UObject* lone = script("Lone");
    UObject* formerTarget = script("FormerTarget");
    UObject* killed = heap.instance(actor, "Killed");
    valueOf<UObject*>(killed, "Target") = formerTarget;
    objects::markPendingKill(killed);
    objects::killObject(killed);

    std::vector<std::pair<UObject*, uint32_t>> garbage;
    // The index is copied now because an erased object can no longer be asked for it.
    for (UObject* object : {cycleA, cycleB, lone, formerTarget})
        garbage.emplace_back(object, object->index);
    std::vector<UObject*> heard;
    objects::addEraseListener([&heard](const std::unordered_set<UObject*>& set) {
        heard.insert(heard.end(), set.begin(), set.end());
    });

    objects::collectScriptObjects();

    std::unordered_set<UObject*> kept{keeperOuter, keeper, chained, packageOuter};
    EXPECT_EQ(registry().scriptObjects, kept);
    // The survivors are counted, not the eight script objects there were before.
    EXPECT_EQ(registry().lastCollectCount, 4u);
    for (UObject* object : kept)
        EXPECT_EQ(registry().objects[object->index], object);
    for (auto [object, index] : garbage)
        EXPECT_EQ(registry().objects[index], nullptr);
    EXPECT_EQ(heard.size(), garbage.size());
    // The killed actor is itself no script object and is still readable here, but it must not
    // point at the erased FormerTarget.
    EXPECT_EQ(valueOf<UObject*>(killed, "Target"), nullptr);
}

TEST(GarbageCollection, ScriptCreatedObjectsReachTheCollectorThroughTheObjectServices) {
    HeapTypes heap;
    // Stops the test before an unset hook would be called.
    ASSERT_TRUE(objectServices().addScriptObject);
    objectServices().addScriptObject(heap.package());
    EXPECT_EQ(objects::scriptObjectCount(), 1u);
    EXPECT_TRUE(registry().scriptObjects.contains(heap.package()));
}

} // namespace
} // namespace vc
