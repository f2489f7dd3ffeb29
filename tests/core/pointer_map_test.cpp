/*
 * Checks a map keyed by pointers against the promises its callers rely on: the same answers as
 * std::unordered_map, values that stay put within reserved room, a version that tells holders when
 * a value may be gone, and ownership of its values. The first test drives both maps with one
 * random sequence and compares them on the way and at the end. The others fix single promises on
 * small maps, where each step builds on what the last one left.
 */
#include "engine/core/pointer_map.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace {

using vc::PointerMap;

// Random inserts, lookups and erases against the standard map: keys are
// picked from a small pool so that probe runs collide, wrap around the
// table's end and are closed up again by erases.
TEST(PointerMap, AgreesWithTheStandardMapThroughInsertsAndErases) {
    std::vector<int> pool(300);
    std::mt19937 random(5);
    std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
    std::uniform_int_distribution<int> action(0, 9);
    PointerMap<int*, int> map;
    std::unordered_map<int*, int> expected;
    for (int step = 0; step < 20000; ++step) {
        int* key = &pool[pick(random)];
        const int what = action(random);
        if (what < 4) {
            const bool added = map.try_emplace(key, step).second;
            EXPECT_EQ(added, expected.try_emplace(key, step).second);
        } else if (what < 7) {
            EXPECT_EQ(map.erase(key), expected.erase(key));
        } else if (what < 8) {
            auto found = map.find(key);
            if (found != map.end()) map.erase(found);
            expected.erase(key);
        } else {
            map[key] += 1;
            expected[key] += 1;
        }
        // The extra room asked for grows from 0 to 19 entries over the run; the entries held must
        // come through any move this causes.
        if (step % 1000 == 999) map.reserve(map.size() + size_t(step / 1000));
        ASSERT_EQ(map.size(), expected.size());
    }
    for (int& slot : pool) {
        ASSERT_EQ(map.count(&slot), expected.count(&slot));
        if (expected.count(&slot)) {
            EXPECT_EQ(map.at(&slot), expected.at(&slot));
        }
    }
    // The count catches a walk that skips an entry, which the loop body alone would not notice.
    size_t visited = 0;
    for (const auto& [key, value] : map) {
        EXPECT_EQ(value, expected.at(key));
        ++visited;
    }
    EXPECT_EQ(visited, expected.size());
}

// Room reserved for n entries: up to n of them go in without moving a value.
TEST(PointerMap, ReservedRoomTakesItsEntriesInPlace) {
    std::vector<int> pool(100);
    PointerMap<int*, int> map;
    map[&pool[0]] = 7;
    map.reserve(pool.size());
    // The address is taken after reserve, which may itself move the entry already held.
    const int* first = &map.at(&pool[0]);
    for (size_t i = 1; i < pool.size(); ++i)
        map[&pool[i]] = int(i);
    EXPECT_EQ(&map.at(&pool[0]), first);
    EXPECT_EQ(*first, 7);
    EXPECT_EQ(map.size(), pool.size());
}

// Holders of values found earlier trust them while the version stands: it
// must move with every change that may end a value, and only then.
TEST(PointerMap, VersionMovesWithEveryChangeThatMayEndAValue) {
    int a = 0, b = 0;
    PointerMap<int*, int> map;
    uint64_t seen = map.version();
    // Takes the present version as the new mark, so each call covers only the steps since the one
    // before.
    auto changed = [&] {
        const bool moved = map.version() != seen;
        seen = map.version();
        return moved;
    };
    // These run in order on one map and lean on each other: the insert puts in &a, so operator[]
    // finds it present and the erase by key has something to remove.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"insert", [&] { map.try_emplace(&a, 1); }},
        {"operator[] on a present key", [&] { map[&a] = 2; }},
        {"erase by key", [&] { map.erase(&a); }},
        {"erase by position", [&] {
             map.try_emplace(&b, 3);
             map.erase(map.find(&b));
         }},
        {"clear", [&] {
             map.try_emplace(&a, 4);
             map.clear();
         }},
        {"move in", [&] { map = PointerMap<int*, int>(); }},
    };
    for (const auto& [what, change] : changes) {
        change();
        EXPECT_TRUE(changed()) << what;
    }
    const std::vector<std::pair<const char*, std::function<void()>>> lookups = {
        {"find, count and at", [&] {
             // The insert moves the version; calling changed() here takes up that move, so that
             // only the lookups are judged.
             map.try_emplace(&a, 5);
             changed();
             (void)map.find(&a);
             (void)map.count(&b);
             (void)map.at(&a);
         }},
        {"insert of a present key", [&] { map.try_emplace(&a, 6); }},
        {"erase of a missing key", [&] { map.erase(&b); }},
        {"reserve", [&] { map.reserve(1000); }},
    };
    for (const auto& [what, lookup] : lookups) {
        lookup();
        EXPECT_FALSE(changed()) << what;
    }
}

TEST(PointerMap, OwnsItsValuesAndAnswersAMissingKeyLikeTheStandardMap) {
    auto counted = std::make_shared<int>(0);
    int a = 0, b = 0;
    {
        PointerMap<int*, std::shared_ptr<int>> map;
        EXPECT_EQ(map.find(&a), map.end());
        EXPECT_THROW(map.at(&a), std::out_of_range);
        map[&a] = counted;
        map[&b] = counted;
        // One count is the local pointer and two are the map's copies. An erase must release its
        // copy at once, not leave it in the emptied slot.
        EXPECT_EQ(counted.use_count(), 3);
        map.erase(&a);
        EXPECT_EQ(counted.use_count(), 2);
        PointerMap<int*, std::shared_ptr<int>> moved(std::move(map));
        EXPECT_TRUE(moved.contains(&b));
        moved.clear();
        EXPECT_TRUE(moved.empty());
        EXPECT_EQ(counted.use_count(), 1);
        // A null pointer is an ordinary key, and the map takes entries again after clear.
        moved[nullptr] = counted;
        EXPECT_EQ(moved.at(nullptr), counted);
    }
    EXPECT_EQ(counted.use_count(), 1);
}

} // namespace
