/*
 * Answers which colliding actors have bounds that meet a given box. Adding one actor and syncing
 * the whole list both go through placeEntry, which works out the bounds, and setEntryBounds, which
 * files the entry's index under grid cells or in the large list. Slots in entries_ are reused
 * through free_ and never shift, so the indices held by cells_, large_ and actorEntries_ stay good
 * until removal or clear. A query gathers indices, drops repeats by stamp, filters by box and
 * sorts by serial.
 */
#include "engine/world/collision_hash.h"

#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/actor_classes.h"
#include "engine/world/bsp_collision.h"
#include "engine/world/physics_vector.h"

#include <algorithm>
#include <cmath>

namespace vc {

namespace {

bool finiteBox(const Vector& min, const Vector& max) {
    return physics_vector::isFinite(min) && physics_vector::isFinite(max);
}

// Strict comparisons let boxes that just touch count as overlapping. A NaN compares false, so it
// never rules an entry out.
bool disjoint(const CollisionHash::Entry& e, const Vector& min, const Vector& max) {
    return e.min.X > max.X || e.max.X < min.X || e.min.Y > max.Y || e.max.Y < min.Y || e.min.Z > max.Z ||
           e.max.Z < min.Z;
}

// Widened before subtracting: clamped coordinates can span 2,000,001 cells an axis, and the
// product of two such spans overflows 32 bits.
int64_t cellCount(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return (int64_t(x1) - x0 + 1) * (int64_t(y1) - y0 + 1);
}

} // namespace

// Floor, not truncation, keeps -1 and 1 in different cells (-1 and 0). The clamp also brings
// infinities into the range where the conversion to int32_t is defined.
int32_t CollisionHash::cellCoordinate(float v) {
    double cell = std::floor(double(v) / 256.0);
    if (std::isnan(cell)) return 0;
    return int32_t(std::clamp(cell, -1000000.0, 1000000.0));
}

// The inner casts to uint32_t stop a negative y from spreading sign bits over the x half: (1, -1)
// gives 0x00000001FFFFFFFF.
uint64_t CollisionHash::cellKey(int32_t x, int32_t y) {
    return (uint64_t(uint32_t(x)) << 32) | uint64_t(uint32_t(y));
}

int64_t CollisionHash::entryOf(const UObject* actor) const {
    auto found = actorEntries_.find(actor);
    return found == actorEntries_.end() ? -1 : int64_t(found->second);
}

void CollisionHash::addOrUpdateActor(UObject* actor) {
    updateEntry(actor);
}

bool CollisionHash::belongs(const UObject* actor) {
    return actor && !actor->pendingKill && actor->values &&
           !readBoolField(actor, offsets::Actor::bDeleteMe) &&
           readBoolField(actor, offsets::Actor::bCollideActors);
}

// An actor that has stopped colliding or is being deleted loses its entry here, so calling this
// after any change of state is enough.
size_t CollisionHash::updateEntry(UObject* actor) {
    if (!actor) return kNoEntry;
    if (!belongs(actor)) {
        removeActor(actor);
        return kNoEntry;
    }
    return placeEntry(actor);
}

// An actor already known keeps its slot and serial; only its bounds are worked out again.
size_t CollisionHash::placeEntry(UObject* actor) {
    size_t index;
    auto found = actorEntries_.find(actor);
    if (found != actorEntries_.end()) {
        index = found->second;
    } else {
        if (!free_.empty()) {
            index = free_.back();
            free_.pop_back();
        } else {
            index = entries_.size();
            entries_.emplace_back();
        }
        // Taken after emplace_back, which may move the whole vector and leave an earlier reference
        // dangling.
        Entry& entry = entries_[index];
        entry = Entry{};
        entry.actor = actor;
        entry.serial = nextSerial_++;
        entry.inUse = 1;
        actorEntries_[actor] = index;
    }

    const UClass* brush = actorClasses().brush;
    if (brush && actor->isA(brush)) {
        const UModel* model = dynamic_cast<const UModel*>(readField<UObject*>(actor, offsets::Actor::Brush));
        // A brush with no usable model box is filed without bounds, so every query returns it.
        if (!model || !model->boundingBox.valid) {
            setEntryBounds(index, {}, {}, false);
            return index;
        }
        ActorFrame frame = actorCoordinateFrame(actor);
        const Box& box = model->boundingBox;
        Vector min{}, max{};
        // The bits of corner choose max or min per axis: 5 (binary 101) takes max X, min Y, max Z.
        // A rotated frame can make any of the eight corners the extreme one, so two would not do.
        for (int corner = 0; corner < 8; ++corner) {
            Vector m{(corner & 1) ? box.max.X : box.min.X, (corner & 2) ? box.max.Y : box.min.Y,
                     (corner & 4) ? box.max.Z : box.min.Z};
            Vector w = frameToWorld(frame, m);
            if (corner == 0) {
                min = max = w;
                continue;
            }
            min = {std::min(min.X, w.X), std::min(min.Y, w.Y), std::min(min.Z, w.Z)};
            max = {std::max(max.X, w.X), std::max(max.Y, w.Y), std::max(max.Z, w.Z)};
        }
        // The margin makes queries that pass within 16 units of the brush's box return it too.
        setEntryBounds(index, {min.X - 16.0f, min.Y - 16.0f, min.Z - 16.0f},
                       {max.X + 16.0f, max.Y + 16.0f, max.Z + 16.0f}, true);
        return index;
    }
    Vector location = readField<Vector>(actor, offsets::Actor::Location);
    float radius = readField<float>(actor, offsets::Actor::CollisionRadius);
    float height = readField<float>(actor, offsets::Actor::CollisionHeight);
    // Height is applied both up and down from the location, so it acts as a half-height.
    setEntryBounds(index, {location.X - radius, location.Y - radius, location.Z - height},
                   {location.X + radius, location.Y + radius, location.Z + height}, true);
    return index;
}

// Leaves the links alone when nothing changed, which spares an unmoved actor the cell work.
void CollisionHash::setEntryBounds(size_t index, const Vector& min, const Vector& max, bool hasBounds) {
    Entry& entry = entries_[index];
    if (entry.linked && entry.hasBounds == uint8_t(hasBounds)) {
        if (!hasBounds) return;
        if (entry.min.X == min.X && entry.min.Y == min.Y && entry.min.Z == min.Z && entry.max.X == max.X &&
            entry.max.Y == max.Y && entry.max.Z == max.Z)
            return;
        // Must run before the fields below change: unlinkEntry finds the lists to clean from the
        // old cell range and large flag.
        unlinkEntry(index);
        entry.min = min;
        entry.max = max;
        entry.large = 0;
        entry.hasBounds = 1;
    } else {
        unlinkEntry(index);
        entry.min = min;
        entry.max = max;
        entry.hasBounds = hasBounds;
        entry.large = !hasBounds;
        if (!hasBounds) {
            linkEntry(index);
            return;
        }
    }
    // A box from -10 to 300 on both axes covers cells -1 to 1 each way, 9 in all; past 64 cells it
    // goes to the large list instead.
    entry.x0 = cellCoordinate(min.X);
    entry.y0 = cellCoordinate(min.Y);
    entry.x1 = cellCoordinate(max.X);
    entry.y1 = cellCoordinate(max.Y);
    // A box with a non-finite value has no sound cell range.
    if (!finiteBox(min, max) || cellCount(entry.x0, entry.y0, entry.x1, entry.y1) > MaxCellsInGrid)
        entry.large = 1;
    linkEntry(index);
}

// Does not look at linked, so the entry must be unlinked first or its index would be listed twice.
void CollisionHash::linkEntry(size_t index) {
    Entry& entry = entries_[index];
    if (entry.large) {
        large_.push_back(index);
    } else {
        for (int32_t x = entry.x0; x <= entry.x1; ++x)
            for (int32_t y = entry.y0; y <= entry.y1; ++y)
                cells_[cellKey(x, y)].push_back(index);
    }
    entry.linked = 1;
}

void CollisionHash::unlinkEntry(size_t index) {
    Entry& entry = entries_[index];
    if (!entry.linked) return;
    // Filling the gap with the last index loses the list's order, which does no harm because query
    // sorts by serial.
    auto drop = [index](std::vector<size_t>& list) {
        auto at = std::find(list.begin(), list.end(), index);
        if (at == list.end()) return;
        *at = list.back();
        list.pop_back();
    };
    if (entry.large) {
        drop(large_);
    } else {
        for (int32_t x = entry.x0; x <= entry.x1; ++x) {
            for (int32_t y = entry.y0; y <= entry.y1; ++y) {
                auto cell = cells_.find(cellKey(x, y));
                if (cell == cells_.end()) continue;
                drop(cell->second);
                // Dropping empty cells keeps cells_.size() a count of occupied cells, which query
                // weighs against its own range.
                if (cell->second.empty()) cells_.erase(cell);
            }
        }
    }
    entry.linked = 0;
}

void CollisionHash::removeActor(UObject* actor) {
    auto found = actorEntries_.find(actor);
    if (found == actorEntries_.end()) return;
    size_t index = found->second;
    // Before the reset below, which wipes the cell range that unlinking needs.
    unlinkEntry(index);
    entries_[index] = Entry{};
    free_.push_back(index);
    actorEntries_.erase(found);
}

const std::vector<UObject*>& CollisionHash::query(const Vector& min, const Vector& max) {
    ++queryCounter_;
    scratch_.clear();
    auto consider = [&](size_t index) {
        Entry& entry = entries_[index];
        // An entry spanning several cells turns up once per cell; the stamp lets it through the
        // first time only.
        if (entry.queryStamp == queryCounter_) return;
        entry.queryStamp = queryCounter_;
        if (entry.hasBounds && disjoint(entry, min, max)) return;
        scratch_.push_back(index);
    };
    int32_t x0 = cellCoordinate(min.X), y0 = cellCoordinate(min.Y);
    int32_t x1 = cellCoordinate(max.X), y1 = cellCoordinate(max.Y);
    int64_t n = cellCount(x0, y0, x1, y1);
    // Scanning all entries replaces the cell walk when the range is unusable or larger than the
    // number of occupied cells: a 3 by 3 query over 5 occupied cells scans. The scan reaches large
    // entries as well, so large_ is walked only in the other branch.
    if (!finiteBox(min, max) || n > MaxQueryCells || n > int64_t(cells_.size())) {
        for (size_t index = 0; index < entries_.size(); ++index)
            if (entries_[index].inUse && entries_[index].linked) consider(index);
    } else {
        for (int32_t x = x0; x <= x1; ++x) {
            for (int32_t y = y0; y <= y1; ++y) {
                auto cell = cells_.find(cellKey(x, y));
                if (cell == cells_.end()) continue;
                for (size_t index : cell->second)
                    consider(index);
            }
        }
        for (size_t index : large_)
            consider(index);
    }
    std::sort(scratch_.begin(), scratch_.end(),
              [this](size_t a, size_t b) { return entries_[a].serial < entries_[b].serial; });
    results_.clear();
    for (size_t index : scratch_)
        results_.push_back(entries_[index].actor);
    return results_;
}

// Serials become list positions, with gaps for actors that do not belong; an actor listed twice
// keeps its later position.
void CollisionHash::syncAll(const std::vector<UObject*>& actors) {
    ++syncCounter_;
    for (size_t i = 0; i < actors.size(); ++i) {
        // Most actors collide with nothing: rather than a lookup each to drop
        // an entry they rarely have, the sweep below drops every entry left
        // unsynced.
        if (!belongs(actors[i])) continue;
        const size_t index = placeEntry(actors[i]);
        entries_[index].serial = i;
        entries_[index].syncStamp = syncCounter_;
    }
    // Collected first, since removeActor resets the entry that holds the pointer. It uses that
    // pointer only as a map key and does not read the actor.
    stale_.clear();
    for (const Entry& entry : entries_)
        if (entry.inUse && entry.syncStamp != syncCounter_) stale_.push_back(entry.actor);
    for (UObject* actor : stale_)
        removeActor(actor);
    // Above every position just given out, so actors added before the next sync sort after the
    // listed ones.
    nextSerial_ = actors.size();
}

void CollisionHash::clear() {
    entries_.clear();
    free_.clear();
    actorEntries_.clear();
    cells_.clear();
    large_.clear();
    nextSerial_ = 0;
}

} // namespace vc
