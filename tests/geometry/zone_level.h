#pragma once
// Levels whose zone build binds actors: a cube room (Z1), two rooms joined
// through a zone portal (Z2) and a one-node floor (F), with helpers that place
// actors of the sample game data and read what the build gave them.

#include "tests/geometry/geometry_level.h"

#include "editor/geometry/level_rebuild.h"
#include "editor/geometry/model_build.h"
#include "editor/geometry/model_nodes.h"
#include "editor/geometry/zone_actors.h"
#include "editor/geometry/zone_build.h"
#include "engine/world/world.h"

#include <vector>

namespace vc::test {

class ZoneLevelTest : public GeometryLevelTest {
protected:
    void TearDown() override {
        setGeometryRandomSource({});
        GeometryLevelTest::TearDown();
    }

    UObject* subtractBox(const Vector& lo, const Vector& hi) {
        using namespace vc::geometry;
        return addBrushActor(BrushShape::Box, hi - lo, CsgOperation::Subtract, 0, {.location = (lo + hi) * 0.5f});
    }
    // One subtracted 200 cube around the origin.
    void buildZ1() {
        subtractBox({-100, -100, -100}, {100, 100, 100});
        rebuildGeometry(level());
    }
    // Room A (-128..128 cubed) and room B (112..384 in x), the overlap closed at x = 128 by an upright
    // zone-portal sheet.
    void addZ2Brushes() {
        subtractBox({-128, -128, -128}, {128, 128, 128});
        subtractBox({112, -128, -128}, {384, 128, 128});
        addBrushActor(BrushShape::Sheet, {512, 512, 0}, CsgOperation::Add, 0x4000109,
                      {.location = {128, 0, 0}, .rotation = {16384, 0, 0}});
    }
    void buildZ2() {
        addZ2Brushes();
        rebuildGeometry(level());
    }
    // The level's model made one solid floor node at z = 0 facing +z, open above.
    void buildFloor() {
        UModel& m = *model();
        geometry::clear(m, true, true);
        Poly floor;
        floor.vertices = {{-512, -512, 0}, {512, -512, 0}, {512, 512, 0}, {-512, 512, 0}};
        floor.normal = {0, 0, 1};
        floor.base = {0, 0, 0};
        floor.textureU = {1, 0, 0};
        floor.textureV = {0, 1, 0};
        floor.link = 0;
        geometry::addNode(m, -1, geometry::RootNode, 0, floor);
        m.outside = 1;
        buildZones(level(), m);
    }

    // An actor of the class at the point.
    UObject* place(std::string_view classPath, const Vector& at) {
        UObject* actor = addActor(classPath);
        writeField(actor, offsets::Actor::Location, at);
        return actor;
    }
    // A ZoneInfo at the point; with reverb both reverb switches on.
    UObject* zoneInfo(const Vector& at, bool reverb = false, float speedOfSound = 1000) {
        UObject* zone = place("Engine.ZoneInfo", at);
        writeBoolField(zone, offsets::ZoneInfo::bReverbZone, reverb);
        writeBoolField(zone, offsets::ZoneInfo::bRaytraceReverb, reverb);
        writeField(zone, offsets::ZoneInfo::SpeedOfSound, speedOfSound);
        return zone;
    }
    // A static light of type 1 at the point.
    UObject* light(const Vector& at, uint8_t radius) {
        UObject* actor = place("Engine.Light", at);
        writeField<uint8_t>(actor, offsets::Actor::LightType, 1);
        writeField<uint8_t>(actor, offsets::Actor::LightRadius, radius);
        writeBoolField(actor, offsets::Actor::bStatic, true);
        return actor;
    }

    static PointRegion region(const UObject* actor) {
        return readField<PointRegion>(actor, offsets::Actor::Region);
    }
    static std::vector<int> bytes(const UObject* actor, int64_t offset) {
        std::vector<int> out;
        for (int32_t k = 0; k < 6; ++k)
            out.push_back(readField<uint8_t>(actor, offset, k));
        return out;
    }
    static std::vector<int> delays(const UObject* zone) { return bytes(zone, offsets::ZoneInfo::Delay); }
    static std::vector<int> gains(const UObject* zone) { return bytes(zone, offsets::ZoneInfo::Gain); }

    int32_t leafAt(const Vector& at) const {
        int32_t leaf = -1;
        geometry::pointZone(*model(), at, &leaf);
        return leaf;
    }
    uint8_t zoneAt(const Vector& at) const { return geometry::pointZone(*model(), at, nullptr); }
    // The run of the model's lights from the index up to its null.
    std::vector<UObject*> run(int32_t first) const {
        std::vector<UObject*> out;
        const std::vector<UObject*>& lights = model()->lights;
        for (int32_t k = first; k >= 0 && size_t(k) < lights.size() && lights[size_t(k)]; ++k)
            out.push_back(lights[size_t(k)]);
        return out;
    }
    // The node of the zone-portal sheet (the first one when it was cut).
    const BspNode* portalNode() const {
        for (const BspNode& node : model()->nodes)
            if (node.vertexCount > 0 &&
                (model()->surfaces[size_t(node.surface)].polyFlags & PolyFlag::ZonePortal))
                return &node;
        return nullptr;
    }
};

// Draws scripted in a cycle, the first ones once before it; counts every draw.
struct ScriptedDraws {
    std::vector<uint32_t> once;
    std::vector<uint32_t> cycle;
    size_t count = 0;
    void install() {
        setGeometryRandomSource([this] {
            const size_t at = count++;
            return at < once.size() ? once[at] : cycle[(at - once.size()) % cycle.size()];
        });
    }
};

} // namespace vc::test
