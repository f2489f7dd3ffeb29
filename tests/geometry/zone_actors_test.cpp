// Zone actors bound by the zone build: regions, reverb echoes and warp zone frames.

#include "tests/geometry/zone_level.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <random>

namespace vc::test {
namespace {

using namespace vc::geometry;

constexpr uint32_t Top = 2147483647u; // 2^31 - 1: +1 once scaled
constexpr uint32_t Mid = 1073741824u; // 2^30: 0 once scaled

// What the zone build's state held when the actor step ran.
struct SeenState {
    std::vector<PortalRecord> portals;
    std::vector<int32_t> leafPortals;
};
// The hook is handed only the level and the state, so what it records has to lie outside the test.
SeenState seen;
// Copies the portals and list heads first and then does the usual binding, so the build ends as it
// would without the recording.
void recordThenBind(UObject* level, ZoneBuildState& state) {
    seen.portals.assign(state.Portals.begin(), state.Portals.end());
    seen.leafPortals = state.LeafPortals;
    bindZoneActors(level, state);
}

using ZoneActorsTest = ZoneLevelTest;

TEST_F(ZoneActorsTest, TwoRoomsThroughAZonePortal) {
    zoneActorsHook = recordThenBind;
    buildZ2();
    // Put back before the first assertion, because a failed ASSERT leaves the test at once and
    // later tests would then run with the recording hook.
    zoneActorsHook = bindZoneActors;
    const UModel& m = *model();
    ASSERT_EQ(m.leaves.size(), 2u);
    const int32_t a = leafAt({0, 0, 0}), b = leafAt({256, 0, 0});
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(a, b);
    // The two rooms and zone 0, the number that solid space gets. This second build does not
    // record, so seen still describes the first.
    EXPECT_EQ(rebuildGeometry(level()).zones, 3u);
    ASSERT_EQ(seen.leafPortals.size(), 2u);
    for (int32_t leaf : {a, b}) {
        // Each leaf has a list of openings that starts here. A record lies in the lists of both
        // its leaves and has a next link for each, so the link to follow depends on the side the
        // leaf is on. -1 ends the list.
        const int32_t first = seen.leafPortals[size_t(leaf)];
        ASSERT_GE(first, 0);
        const PortalRecord& opening = seen.portals[size_t(first)];
        EXPECT_EQ(opening.iFrontLeaf == leaf ? opening.NextOfFront : opening.NextOfBack, -1) << "one opening";
        ASSERT_GE(opening.iPortalSurf, 0);
        EXPECT_TRUE(m.surfaces[size_t(opening.iPortalSurf)].polyFlags & PolyFlag::ZonePortal);
        ASSERT_EQ(opening.poly.vertices.size(), 4u);
        for (const Vector& v : opening.poly.vertices) {
            // The opening is the whole square between the rooms, in x = 128 and from -128 to 128
            // in Y and Z.
            EXPECT_NEAR(v.X, 128, 0.01);
            EXPECT_NEAR(std::fabs(v.Y), 128, 0.01);
            EXPECT_NEAR(std::fabs(v.Z), 128, 0.01);
        }
    }
}

TEST_F(ZoneActorsTest, RegionsOfActorsAndZoneInfos) {
    addZ2Brushes();
    UObject* za = zoneInfo({-50, 0, 0});
    // In the same room as za but placed later, so it may not become the zone's actor while za is
    // alive.
    UObject* zb = zoneInfo({50, 0, 0});
    UObject* inB = place("Engine.Actor", {256, 0, 0});
    UObject* inSolid = zoneInfo({0, 0, 200});
    UObject* onSheet = place("Engine.Actor", {128, 0, 0});
    UObject* gone = place("Engine.Actor", {0, 0, 0});
    gone->pendingKill = true;
    // Values no build would give this actor, so the check below shows whether the region was
    // written at all.
    writeField(gone, offsets::Actor::Region, PointRegion{inB, 77, 9});
    rebuildGeometry(level());

    // Regions fall back to this actor where the zone has no actor of its own, as in the second
    // room and in solid space.
    UObject* levelInfo = level()->actors[0];
    const int32_t a = leafAt({0, 0, 0}), b = leafAt({256, 0, 0});
    const uint8_t zoneA = zoneAt({0, 0, 0}), zoneB = zoneAt({256, 0, 0});
    ASSERT_NE(zoneA, zoneB);
    auto same = [](const PointRegion& r, UObject* zone, int32_t leaf, uint8_t number) {
        return r.zone == zone && r.leaf == leaf && r.zoneNumber == number;
    };
    EXPECT_EQ(model()->zones[zoneA].zoneActor, za) << "the first ZoneInfo, not the LevelInfo before it";
    EXPECT_TRUE(same(region(za), za, a, zoneA));
    EXPECT_TRUE(same(region(zb), za, a, zoneA));
    EXPECT_TRUE(same(region(inB), levelInfo, b, zoneB));
    EXPECT_EQ(model()->zones[zoneB].zoneActor, nullptr);
    EXPECT_TRUE(same(region(inSolid), levelInfo, -1, 0));
    EXPECT_TRUE(same(region(gone), inB, 77, 9)) << "a pending-kill actor keeps its region";

    const BspNode* sheet = portalNode();
    ASSERT_NE(sheet, nullptr);
    // The sheet may face either way, so its plane's normal decides which room counts as the front.
    const int32_t inFront = sheet->plane.X > 0 ? b : a;
    EXPECT_EQ(region(onSheet).leaf, inFront) << "a point on a plane lies in front of it";

    // With za out of the running, the next ZoneInfo in the same zone takes over. The leaf and zone
    // numbers from before still apply, as the brushes are the same.
    za->pendingKill = true;
    rebuildGeometry(level());
    EXPECT_EQ(model()->zones[zoneA].zoneActor, zb);
    EXPECT_TRUE(same(region(zb), zb, a, zoneA));
}

TEST_F(ZoneActorsTest, MergingSortingAndBytesOfEchoes) {
    auto echoes = [](std::initializer_list<int> ks) {
        std::vector<ReverbEcho> list;
        for (int k : ks)
            list.push_back({float(k) / 128.0f, 1.0f});
        return list;
    };
    using Bytes = std::array<uint8_t, 6>;
    // Seven echoes must become six. All neighbours are equally close, so the first pair merges:
    // 1/128 and 2/128 give 1.5/128 with weight 2. Delay bytes are thousandths of a second, cut:
    // 11.7 becomes 11. Weight 2 gives gain 1 here, and weight 1 gives 0.
    const EchoBytes rising = finishEchoes(echoes({1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(rising.delay, (Bytes{11, 23, 31, 39, 46, 54})) << "the first pair merged";
    EXPECT_EQ(rising.gain, (Bytes{1, 0, 0, 0, 0, 0}));
    // Now 7 and 6 are the first pair. They merge to 6.5/128, or 50, and the sort moves that to the
    // end.
    const EchoBytes falling = finishEchoes(echoes({7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(falling.delay, (Bytes{7, 15, 23, 31, 39, 50}));
    EXPECT_EQ(falling.gain, (Bytes{0, 0, 0, 0, 0, 1}));

    // The cheapest pair is found however far apart its echoes lie in the list; on ties the first scanned.
    std::vector<ReverbEcho> spread = echoes({1, 6, 11, 16, 21, 26, 31});
    spread.push_back({6.25f / 128.0f, 1.0f});
    // Two merges are needed. First 6 and 6.25 join to 6.125 with weight 2, which gives 47. Then
    // the heavier echo makes its pairs dearer (3 * 4.875² is about 71) than two single ones 5
    // apart (2 * 25 = 50), so 11 and 16, the first of these scanned, join to 13.5, which gives
    // 105.
    const EchoBytes closest = finishEchoes(spread);
    EXPECT_EQ(closest.delay, (Bytes{7, 47, 105, 164, 203, 242}));
    EXPECT_EQ(closest.gain, (Bytes{0, 1, 1, 0, 0, 0}));

    // Delays that are not numbers: 0 as bytes, first in the sort, and the first pair merged.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<ReverbEcho> unknown(8, {nan, 1.0f});
    unknown[3].delay = 0.1f;
    const EchoBytes none = finishEchoes(unknown);
    EXPECT_EQ(none.delay, (Bytes{0, 0, 0, 0, 0, 100}));
    EXPECT_EQ(none.gain, (Bytes{2, 0, 0, 0, 0, 0}));
}

// The merge as the plain scan of every pair states it.
EchoBytes mergedByFullScan(std::vector<ReverbEcho> echoes) {
    // The weights' sum times the squared gap, so heavy echoes are slower to merge. A cost that is
    // not a number counts as infinite, since every comparison with it would be false.
    auto cost = [](const ReverbEcho& j, const ReverbEcho& i) {
        const float c = (i.weight + j.weight) * (i.delay - j.delay) * (i.delay - j.delay);
        return std::isnan(c) ? std::numeric_limits<float>::infinity() : c;
    };
    while (echoes.size() > 6) {
        // Starts from the first pair, and only a strictly lower cost replaces it. So the first
        // pair scanned wins a tie, and it is also taken when all costs are infinite.
        size_t bi = 1, bj = 0;
        for (size_t i = 1; i < echoes.size(); ++i)
            for (size_t j = 0; j < i; ++j)
                if (cost(echoes[j], echoes[i]) < cost(echoes[bj], echoes[bi])) bi = i, bj = j;
        const ReverbEcho gone = echoes[bj];
        ReverbEcho& kept = echoes[bi];
        // The delay becomes the weighted mean. The right side is computed in full before the
        // assignment, so both uses of kept.weight see the old value.
        kept = {(kept.weight * kept.delay + gone.weight * gone.delay) / (kept.weight + gone.weight),
                kept.weight + gone.weight};
        // The earlier echo goes and the merged one keeps the later place. This order decides later
        // ties. The reference kept must not be used after the erase.
        echoes.erase(echoes.begin() + std::ptrdiff_t(bj));
    }
    // Six echoes left: the merge has nothing more to do.
    return finishEchoes(echoes);
}

TEST_F(ZoneActorsTest, MergeChoosesAsTheFullScanDoes) {
    std::mt19937 random(7);
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        std::vector<ReverbEcho> echoes;
        // From 7 echoes, where a single merge is enough, up to 99 in the last round.
        const int n = 7 + round * 4;
        for (int k = 0; k < n; ++k) {
            // Few distinct distances, so that ties, merged values and rounding drift all occur.
            const float distance = float(random() % (round % 3 == 0 ? 3 : 40)) * 7.3f + 99.5f;
            // Every fourth round, beginning with round 1, has negative delays.
            echoes.push_back({distance / (round % 4 == 1 ? -1000.0f : 1000.0f), 1.0f});
        }
        const EchoBytes fast = finishEchoes(echoes), plain = mergedByFullScan(echoes);
        EXPECT_EQ(fast.delay, plain.delay);
        EXPECT_EQ(fast.gain, plain.gain);
    }
}

TEST_F(ZoneActorsTest, TraceSolidThroughAFloor) {
    buildFloor();
    ZoneBuildState state;
    state.Model = model();
    // A marker value; the calls that return false must replace it.
    Vector hit{7, 7, 7};
    EXPECT_TRUE(state.traceSolid(0, true, {0, 0, 10}, {0, 0, 100}, hit));
    // A blocked line returns false and puts the point of entry in hit, here where it crosses the
    // floor at z = 0.
    EXPECT_FALSE(state.traceSolid(0, true, {3, 4, 10}, {3, 4, -30}, hit));
    EXPECT_TRUE(near(hit, {3, 4, 0}, 1e-4f));
    // With the start already in solid space, the hit is the start itself.
    EXPECT_FALSE(state.traceSolid(0, true, {0, 0, -5}, {0, 0, -50}, hit)) << "starting in solid space";
    EXPECT_TRUE(near(hit, {0, 0, -5}));
    EXPECT_TRUE(state.traceSolid(0, true, {0, 0, 0.0005f}, {9, 0, -0.0005f}, hit)) << "along the plane";
}

TEST_F(ZoneActorsTest, ScriptedRaysInACube) {
    UObject* zone = zoneInfo({0, 0, 0}, true, 796);
    // The first list is used once and the second is then repeated. Top, Mid, Mid scales to 1, 0,
    // 0, so each ray goes straight along X.
    ScriptedDraws draws{{}, {Top, Mid, Mid}};
    draws.install();
    buildZ1();
    // 256 rays with three numbers each.
    EXPECT_EQ(draws.count, 768u);
    EXPECT_EQ(delays(zone), std::vector<int>(6, 125)) << "99.5 units at 796 per second";
    // All 256 delays are equal, so each merge costs nothing and the first pair is always taken.
    // After 250 merges one echo has weight 251 and five have weight 1.
    EXPECT_EQ(gains(zone), (std::vector<int>{250, 0, 0, 0, 0, 0}));

    // Three times Top is the point 1, 1, 1, at a distance of about 1.73 from the centre. It is
    // refused, which costs three draws more than the 768. The assignment also sets the count back
    // to 0.
    draws = {{Top, Top, Top}, {Top, Mid, Mid}};
    draws.install();
    rebuildGeometry(level());
    EXPECT_EQ(draws.count, 771u) << "a point outside the unit sphere is drawn again";

    writeField(zone, offsets::Actor::Location, Vector{99.75f, 0, 0});
    rebuildGeometry(level());
    EXPECT_EQ(delays(zone), std::vector<int>(6, 0)) << "a hit closer than half a unit";
}

TEST_F(ZoneActorsTest, EchoesOnlyForTheReverbZoneActor) {
    struct Case {
        const char* name;
        bool reverbZone, raytrace, secondInClaimedZone;
    };
    for (const Case& c : {Case{"no reverb zone", false, true, false}, Case{"no ray trace", true, false, false},
                          Case{"not the zone's actor", true, true, true}}) {
        SCOPED_TRACE(c.name);
        // Drops the actors of the case before, whose ZoneInfo would otherwise claim the zone.
        level()->actors.resize(2);
        // Placed before the zone under test, so it becomes the zone's actor.
        if (c.secondInClaimedZone) zoneInfo({-20, 0, 0});
        UObject* zone = zoneInfo({0, 0, 0}, true, 796);
        writeBoolField(zone, offsets::ZoneInfo::bReverbZone, c.reverbZone);
        writeBoolField(zone, offsets::ZoneInfo::bRaytraceReverb, c.raytrace);
        for (int32_t k = 0; k < 6; ++k) {
            writeField<uint8_t>(zone, offsets::ZoneInfo::Delay, 77, k);
            writeField<uint8_t>(zone, offsets::ZoneInfo::Gain, 88, k);
        }
        ScriptedDraws draws{{}, {Top, Mid, Mid}};
        draws.install();
        buildZ1();
        // No numbers are drawn, so the rays are not even cast, and the markers 77 and 88 stay in
        // place.
        EXPECT_EQ(draws.count, 0u);
        EXPECT_EQ(delays(zone), std::vector<int>(6, 77));
        EXPECT_EQ(gains(zone), std::vector<int>(6, 88));
    }
}

TEST_F(ZoneActorsTest, RaysUpAndDownFromAFloor) {
    UObject* zone = zoneInfo({0, 0, 10}, true);
    struct Case {
        uint32_t z;
        float speed;
        int delay;
    };
    // The ray up meets nothing and ends at its full length: 250 thousandths at 65536 per second
    // are 16384 units. At 8000 per second that would be 2048 thousandths, which is held at 255. A
    // z of 0 scales to -1, and the floor just under 10 units below gives 9.
    for (const Case& c : {Case{Top, 65536, 250}, Case{Top, 8000, 255}, Case{0, 1000, 9}}) {
        SCOPED_TRACE(c.speed);
        writeField(zone, offsets::ZoneInfo::SpeedOfSound, c.speed);
        ScriptedDraws draws{{}, {Mid, Mid, c.z}};
        draws.install();
        buildFloor();
        EXPECT_EQ(region(zone).zoneNumber, 1);
        EXPECT_EQ(delays(zone), std::vector<int>(6, c.delay));
    }
}

TEST_F(ZoneActorsTest, ProcessGeneratorInACube) {
    UObject* zone = zoneInfo({0, 0, 0}, true, 1000);
    buildZ1();
    const std::vector<int> d = delays(zone);
    int total = 0;
    for (size_t k = 0; k < 6; ++k) {
        // The draws are not scripted here, so only bounds can be checked. At 1000 units per second
        // a delay is the distance itself: 99.5 straight to a wall, and about sqrt(3) times that,
        // 172, into a corner.
        EXPECT_GE(d[k], 99);
        EXPECT_LE(d[k], 172);
        if (k > 0) {
            EXPECT_GE(d[k], d[k - 1]);
        }
        total += gains(zone)[k];
    }
    // The six gains are cut to whole bytes one by one, so their sum can fall a little short of
    // 255.
    EXPECT_GE(total, 250);
    EXPECT_LE(total, 255);
}

TEST_F(ZoneActorsTest, SpeedsOfSoundThatAreZeroTinyOrNegative) {
    UObject* zone = zoneInfo({0, 0, 0}, true);
    struct Case {
        float speed;
        Vector at;
        int delay;
    };
    // A real distance over speed 0 is infinite and is held at 255, as is the huge delay at 1e-30.
    // Close to the wall the distance is 0, and 0 / 0 is not a number, which becomes 0. A negative
    // speed gives a negative delay, which also ends at 0.
    for (const Case& c : {Case{0, {0, 0, 0}, 255}, Case{0, {99.75f, 0, 0}, 0}, Case{-1000, {0, 0, 0}, 0},
                          Case{1e-30f, {0, 0, 0}, 255}}) {
        SCOPED_TRACE(c.speed);
        // Keeps the zone itself and drops what the build of the case before added.
        level()->actors.resize(3);
        writeField(zone, offsets::ZoneInfo::SpeedOfSound, c.speed);
        writeField(zone, offsets::Actor::Location, c.at);
        ScriptedDraws draws{{}, {Top, Mid, Mid}};
        draws.install();
        buildZ1();
        EXPECT_EQ(delays(zone), std::vector<int>(6, c.delay));
    }
}

TEST_F(ZoneActorsTest, WarpZonesInTheTwoRooms) {
    addZ2Brushes();
    UObject* warp = place("Engine.WarpZoneInfo", {0, 0, 0});
    UObject* second = place("Engine.WarpZoneInfo", {-60, 0, 0});
    UObject* other = place("Engine.WarpZoneInfo", {256, 0, 0});
    const Coords untouched{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    // Markers: this warp zone shares the first room with warp, which comes earlier and is the
    // zone's actor.
    writeField(second, offsets::WarpZoneInfo::WarpCoords, untouched);
    writeField(second, offsets::WarpZoneInfo::iWarpZone, int32_t(42));
    rebuildGeometry(level());
    const uint8_t zoneA = zoneAt({0, 0, 0}), zoneB = zoneAt({256, 0, 0});
    // Each warp zone gets the number of the zone beyond the opening, not its own.
    EXPECT_EQ(readField<int32_t>(warp, offsets::WarpZoneInfo::iWarpZone), zoneB);
    EXPECT_EQ(readField<int32_t>(other, offsets::WarpZoneInfo::iWarpZone), zoneA);
    const Coords frame = readField<Coords>(warp, offsets::WarpZoneInfo::WarpCoords);
    EXPECT_TRUE(near(frame.origin, {128, 0, 0}, 0.01f));
    // The sheet may face either room, so the sign of the axis is left open.
    EXPECT_NEAR(std::fabs(frame.zAxis.X), 1.0f, 1e-5f);
    EXPECT_TRUE(near(frame.zAxis, {frame.zAxis.X, 0, 0}));
    for (const Vector& axis : {frame.xAxis, frame.yAxis})
        EXPECT_NEAR(std::sqrt(axis.X * axis.X + axis.Y * axis.Y + axis.Z * axis.Z), 1.0f, 1e-5f);
    EXPECT_EQ(readField<int32_t>(second, offsets::WarpZoneInfo::iWarpZone), 42) << "not the zone's actor";
    EXPECT_TRUE(near(readField<Coords>(second, offsets::WarpZoneInfo::WarpCoords).origin, untouched.origin));
}

// Two leaves of zones 3 and 5 with one opening in x = 10 between them, leaf 1 in front, and a zone-portal
// surface whose node lies in x = 12 over y 4..8, z -2..2.
class HandMadeWarp : public ZoneLevelTest {
protected:
    void SetUp() override {
        ZoneLevelTest::SetUp();
        Poly face;
        face.vertices = {{12, 4, -2}, {12, 8, -2}, {12, 8, 2}, {12, 4, 2}};
        face.normal = {1, 0, 0};
        face.base = {12, 4, -2};
        // Lengths 3 and 0.5, so that a frame with unit axes proves they were normalised.
        face.textureU = {0, 3, 0};
        face.textureV = {0, 0, 0.5f};
        face.polyFlags = PolyFlag::ZonePortal;
        face.link = 0;
        addNode(portalModel, -1, RootNode, 0, face);
        portalModel.leaves = {{3, -1, -1, 0}, {5, -1, -1, 0}};
        state.Model = &portalModel;
        // Both leaves start their list at the one opening.
        state.LeafPortals = {0, 0};
        PortalRecord opening;
        // Kept 2 units away from the surface's node, so the test can tell which of the two each
        // part of the origin comes from.
        opening.poly = planePolygon({10, 0, 0}, {1, 0, 0});
        opening.iBackLeaf = 0;
        opening.iFrontLeaf = 1;
        opening.iPortalSurf = 0;
        state.Portals.push_back(opening);
        warp = place("Engine.WarpZoneInfo", {0, 0, 0});
        // No zone has this number, so it shows when nothing was written.
        writeField(warp, offsets::WarpZoneInfo::iWarpZone, int32_t(-9));
    }
    Coords frame() const { return readField<Coords>(warp, offsets::WarpZoneInfo::WarpCoords); }
    int32_t zone() const { return readField<int32_t>(warp, offsets::WarpZoneInfo::iWarpZone); }

    UModel portalModel;
    ZoneBuildState state;
    UObject* warp = nullptr;
};

TEST_F(HandMadeWarp, FrameFromTheSurfaceAndZoneFromTheOtherSide) {
    setWarpData(state, warp, 0);
    // The middle of the node's box is {12, 6, 0}. Brought onto the opening's plane x = 10 it
    // becomes {10, 6, 0}.
    EXPECT_TRUE(near(frame().origin, {10, 6, 0}, 1e-4f));
    EXPECT_TRUE(near(frame().xAxis, {0, 1, 0}));
    EXPECT_TRUE(near(frame().yAxis, {0, 0, 1}));
    EXPECT_TRUE(near(frame().zAxis, {1, 0, 0}));
    EXPECT_EQ(zone(), 5);
    setWarpData(state, warp, 1);
    EXPECT_EQ(zone(), 3);

    // The surface stays but no node has vertices for it, so the middle is {0, 0, 0} before it is
    // brought onto the plane.
    portalModel.nodes[0].vertexCount = 0;
    setWarpData(state, warp, 1);
    EXPECT_TRUE(near(frame().origin, {10, 0, 0})) << "no node holds a polygon: the box is zero";
}

TEST_F(HandMadeWarp, NothingWithoutACoveredFirstOpening) {
    const Coords before = frame();
    // Three ways to end without a write: an opening with no surface, a leaf with no openings, and
    // a leaf number past the list.
    state.Portals[0].iPortalSurf = -1;
    setWarpData(state, warp, 0);
    state.LeafPortals = {-1, -1};
    state.Portals[0].iPortalSurf = 0;
    setWarpData(state, warp, 0);
    setWarpData(state, warp, 7);
    EXPECT_EQ(zone(), -9);
    EXPECT_TRUE(near(frame().origin, before.origin));
    EXPECT_TRUE(near(frame().xAxis, before.xAxis));
}

TEST_F(ZoneActorsTest, AFirstActorThatIsNoLevelInfo) {
    addZ2Brushes();
    UObject* inB = place("Engine.Actor", {256, 0, 0});
    UObject* fog = light({250, 0, 0}, 0);
    writeField<uint8_t>(fog, offsets::Actor::VolumeRadius, 1);
    writeField<uint8_t>(fog, offsets::Actor::VolumeBrightness, 64);
    // The flag goes on the LevelInfo just before its slot is given to a plain actor. The light has
    // a volume radius and brightness, so the check on the leaves shows that the replaced actor's
    // flag no longer counts.
    writeBoolField(level()->actors[0], offsets::ZoneInfo::bFogZone, true);
    level()->actors[0] = map->addUnlisted("Engine.Actor");
    level()->actors[0]->loaded = true;
    rebuildGeometry(level());
    const PointRegion r = region(inB);
    // Without a LevelInfo there is nothing to fall back to, so the zone is null. Leaf and zone
    // number come from the model and are still set.
    EXPECT_EQ(r.zone, nullptr);
    EXPECT_EQ(r.leaf, leafAt({256, 0, 0}));
    EXPECT_EQ(r.zoneNumber, zoneAt({256, 0, 0}));
    for (const BspLeaf& leaf : model()->leaves)
        EXPECT_EQ(leaf.firstVolumeLight, -1);
}

} // namespace
} // namespace vc::test
