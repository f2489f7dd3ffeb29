#pragma once

#include "editor/services/path_builder.h"
#include "engine/core/registry.h"
#include "engine/world/world.h"
#include "tests/services/level_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <vector>

namespace vc::test {

// An edited level for the path commands, in editor mode, with helpers to
// shape its floor and add navigation points. The tests stand navigation
// points 12 units above the floor, within the reach of the 10-unit-high scout.
class PathFixture : public LevelFixture {
public:
    void SetUp() override {
        LevelFixture::SetUp();
        objects::setEditorMode(true);
    }
    void TearDown() override { objects::setEditorMode(false); }

    // A 4096 x 4096 room, floor at z 0, with the blocks given.
    void useFloor(const std::vector<SolidBlock>& blocks = {}) {
        map->setModel(roomWithBlocks({-2048, -2048, 0}, {2048, 2048, 1024}, 32, blocks));
    }

    UObject* node(const Vector& at, std::string_view cls = "Engine.PathNode") {
        UObject* actor = addActor(cls);
        writeField(actor, offsets::Actor::Location, at);
        return actor;
    }

    // The spec from `from` to `to` in the level's array, or null.
    const ReachSpec* link(const UObject* from, const UObject* to) const {
        for (const ReachSpec& spec : level()->reachSpecs)
            if (spec.start == from && spec.end == to) return &spec;
        return nullptr;
    }
    // The index of that spec, or -1.
    int32_t linkIndex(const UObject* from, const UObject* to) const {
        const std::vector<ReachSpec>& specs = level()->reachSpecs;
        for (size_t i = 0; i < specs.size(); ++i)
            if (specs[i].start == from && specs[i].end == to) return int32_t(i);
        return -1;
    }
    // How many specs start or end at the point.
    size_t linksTouching(const UObject* point) const {
        size_t count = 0;
        for (const ReachSpec& spec : level()->reachSpecs)
            count += spec.start == point || spec.end == point;
        return count;
    }

    static std::array<int32_t, kPathSlots> slots(const UObject* point, int64_t list) {
        std::array<int32_t, kPathSlots> values{};
        for (int32_t i = 0; i < kPathSlots; ++i)
            values[size_t(i)] = readField<int32_t>(point, list, i);
        return values;
    }
    static void setSlots(UObject* point, int64_t list, int32_t value) {
        for (int32_t i = 0; i < kPathSlots; ++i)
            writeField(point, list, value, i);
    }
    static std::vector<UObject*> visibleButFar(const UObject* point) {
        std::vector<UObject*> seen;
        for (int32_t i = 0; i < kPathSlots; ++i)
            if (auto* other = readField<UObject*>(point, offsets::NavigationPoint::VisNoReachPaths, i))
                seen.push_back(other);
        return seen;
    }
    bool listed(const UObject* actor) const {
        return std::find(level()->actors.begin(), level()->actors.end(), actor) != level()->actors.end();
    }
    std::vector<UObject*> actorsOf(std::string_view classPath) const {
        std::vector<UObject*> found;
        UClass* cls = objects::findClass(classPath);
        for (UObject* actor : level()->actors)
            if (isLiveOf(actor, cls)) found.push_back(actor);
        return found;
    }
};

} // namespace vc::test
