#include "engine/core/place_pool.h"

#include "engine/core/sanitizers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <vector>
#if VC_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace vc {
namespace {

struct Taken {
    uint8_t* place;
    uint8_t mark;
};

// Fills every byte of a place with its mark, so that two places that overlap
// or a place handed out twice show as a changed byte.
void fill(const Taken& taken, size_t bytes) {
    std::memset(taken.place, taken.mark, bytes);
}

bool intact(const Taken& taken, size_t bytes) {
    return std::all_of(taken.place, taken.place + bytes, [&](uint8_t b) { return b == taken.mark; });
}

TEST(PlacePool, PlacesStayApartThroughAnyOrderOfTakingAndGiving) {
    for (const size_t asked : {size_t(1), size_t(40), size_t(128), size_t(700)}) {
        SCOPED_TRACE(asked);
        PlacePool pool(asked);
        const size_t bytes = pool.placeBytes();
        EXPECT_GE(bytes, asked);
        std::mt19937 random{uint32_t(asked)};
        std::vector<Taken> live;
        uint8_t mark = 0;
        for (int round = 0; round < 6; ++round) {
            // Past several blocks' worth, then most of them given back at random.
            while (live.size() < pool.placesPerBlock() * 3 + 5) {
                live.push_back({static_cast<uint8_t*>(pool.take()), ++mark});
                EXPECT_EQ(reinterpret_cast<uintptr_t>(live.back().place) % 16, 0u);
                fill(live.back(), bytes);
            }
            std::shuffle(live.begin(), live.end(), random);
            for (size_t i = round % 2 ? 0 : 200; i < live.size(); ++i)
                pool.give(live[i].place);
            live.resize(std::min<size_t>(live.size(), round % 2 ? 0 : 200));
            std::set<uint8_t*> places;
            for (const Taken& taken : live) {
                EXPECT_TRUE(intact(taken, bytes));
                EXPECT_TRUE(places.insert(taken.place).second);
            }
        }
        for (const Taken& taken : live)
            pool.give(taken.place);
    }
}

TEST(PlacePool, AFreshBlockHandsOutItsPlacesSideBySide) {
    PlacePool pool(128);
    auto* first = static_cast<uint8_t*>(pool.take());
    auto* second = static_cast<uint8_t*>(pool.take());
    EXPECT_EQ(second - first, 128);
    // Whole lines stay whole lines.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 64, 0u);
    // A place given back is the next one taken.
    pool.give(first);
    EXPECT_EQ(pool.take(), first);
    pool.give(first);
    pool.give(second);
    pool.give(nullptr);
}

// Sanitized builds run the pool too: a place given back, and one never
// handed out, may not be used until it is taken.
TEST(PlacePool, SanitizedBuildsCatchAUseOfAFreePlace) {
#if VC_ADDRESS_SANITIZER
    PlacePool pool(48);
    auto* first = static_cast<uint8_t*>(pool.take());
    auto* second = static_cast<uint8_t*>(pool.take());
    EXPECT_EQ(__asan_region_is_poisoned(first, pool.placeBytes()), nullptr);
    EXPECT_TRUE(__asan_address_is_poisoned(second + pool.placeBytes()));
    pool.give(first);
    EXPECT_TRUE(__asan_address_is_poisoned(first));
    EXPECT_TRUE(__asan_address_is_poisoned(first + pool.placeBytes() - 1));
    EXPECT_EQ(pool.take(), first);
    EXPECT_EQ(__asan_region_is_poisoned(first, pool.placeBytes()), nullptr);
    pool.give(first);
    pool.give(second);
#else
    GTEST_SKIP() << "without the address sanitizer";
#endif
}

TEST(PlacePool, PlacesTooLargeForABlockComeFromTheHeap) {
    PlacePool pool(PlacePool::kLargestPlace + 1);
    EXPECT_EQ(pool.placesPerBlock(), 0u);
    std::vector<Taken> live;
    for (uint8_t mark = 1; mark <= 3; ++mark) {
        live.push_back({static_cast<uint8_t*>(pool.take()), mark});
        fill(live.back(), pool.placeBytes());
    }
    for (const Taken& taken : live) {
        EXPECT_TRUE(intact(taken, pool.placeBytes()));
        pool.give(taken.place);
    }
}

// However many sizes ask (a downloaded package may declare thousands of
// classes, each with its own shadow size), they share a few dozen pools, so
// part-used blocks stay few.
TEST(PlacePool, EverySizeSharesOneOfAFewDozenPools) {
    std::set<const PlacePool*> pools;
    for (size_t bytes = 1; bytes <= PlacePool::kLargestPlace; ++bytes) {
        PlacePool& pool = PlacePool::forSize(bytes);
        ASSERT_GE(pool.placeBytes(), bytes);
        // At most a quarter more than asked, past the smallest classes.
        if (bytes > 64) {
            ASSERT_LE(pool.placeBytes(), bytes + bytes / 4 + 64) << bytes;
        }
        ASSERT_EQ(&PlacePool::forSize(pool.placeBytes()), &pool);
        pools.insert(&pool);
    }
    EXPECT_LE(pools.size(), 32u);
    EXPECT_EQ(PlacePool::sizeClass(128), 128u);
    EXPECT_EQ(PlacePool::sizeClass(513), 640u);
    EXPECT_EQ(PlacePool::sizeClass(1025), 1280u);
    void* place = PlacePool::forSize(200).take();
    PlacePool::forSize(256).give(place);
}

} // namespace
} // namespace vc
