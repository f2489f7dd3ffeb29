#pragma once

#include "engine/core/math_types.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace vc {

class UObject;
using std::size_t;

// The world's index of colliding actors: a grid of 256-unit cells over X and
// Y plus a list of large entries tested by every query. Queries answer in
// serial order, which follows the world's actor list after a syncAll.
class CollisionHash {
public:
    static constexpr int32_t MaxCellsInGrid = 64;
    static constexpr int64_t MaxQueryCells = 1024;

    struct Entry {
        UObject* actor = nullptr;
        uint64_t serial = 0;
        Vector min;
        Vector max;
        int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        uint8_t large = 0;
        uint8_t hasBounds = 0;
        uint8_t linked = 0;
        uint8_t inUse = 0;
        uint32_t queryStamp = 0;
        uint32_t syncStamp = 0;
    };

    void addOrUpdateActor(UObject* actor);
    void removeActor(UObject* actor);
    // Actors whose boxes overlap the box (touching counts), in serial order.
    // The list belongs to the hash and holds until the next query.
    const std::vector<UObject*>& query(const Vector& min, const Vector& max);
    void syncAll(const std::vector<UObject*>& actors);
    void clear();

    // floor(v / 256) clamped to ±1,000,000; a NaN gives 0 (its entry is large anyway).
    static int32_t cellCoordinate(float v);
    static uint64_t cellKey(int32_t x, int32_t y);

    void setEntryBounds(size_t index, const Vector& min, const Vector& max, bool hasBounds);
    void linkEntry(size_t index);
    void unlinkEntry(size_t index);

    const std::vector<Entry>& entries() const { return entries_; }
    size_t presentCellCount() const { return cells_.size(); }
    size_t largeCount() const { return large_.size(); }
    // The entry indices listed in cell (x, y), or null when it is not present.
    const std::vector<size_t>* cellList(int32_t x, int32_t y) const {
        auto found = cells_.find(cellKey(x, y));
        return found == cells_.end() ? nullptr : &found->second;
    }
    // The entry index of the actor, or -1.
    int64_t entryOf(const UObject* actor) const;
    // How many queries were answered (wrapping); lets callers see that none was made.
    uint32_t queryCount() const { return queryCounter_; }

private:
    // addOrUpdateActor; the actor's entry index afterwards, or kNoEntry when it has none.
    static constexpr size_t kNoEntry = ~size_t(0);
    size_t updateEntry(UObject* actor);
    // Whether the actor has a place in the hash: alive and colliding with actors.
    static bool belongs(const UObject* actor);
    // updateEntry for an actor that belongs.
    size_t placeEntry(UObject* actor);
    std::vector<Entry> entries_;
    std::vector<size_t> free_;
    std::unordered_map<const UObject*, size_t> actorEntries_;
    std::unordered_map<uint64_t, std::vector<size_t>> cells_;
    std::vector<size_t> large_;
    std::vector<size_t> scratch_;
    std::vector<UObject*> results_;
    std::vector<UObject*> stale_;
    uint64_t nextSerial_ = 0;
    uint32_t queryCounter_ = 0;
    uint32_t syncCounter_ = 0;
};

} // namespace vc
