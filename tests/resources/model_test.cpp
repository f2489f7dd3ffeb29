/*
 * Checks how models and levels are stored, in two ways. Round trips save filled objects and
 * compare the reloaded copies, while the other tests lay out native data by hand with Bytes, wrap
 * it in a RawPackage and load the export, which allows counts and references a normal object would
 * not have. The byte builders write fields in the order the loader reads them, so a field added to
 * or moved in the native format must change in them too. Known values placed behind a variable
 * list show whether the loader stopped at the right byte.
 */
#include "engine/core/registry.h"
#include "tests/resources/resource_fixture.h"

#include <cstring>

namespace vc::test {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

class ModelTest : public ResourceTest {};

// Fields get distinct or extreme values, so that a swapped, narrowed or skipped field shows up in
// the copy. Members left alone, such as the node's back and coplanar links, check the defaults.
TEST_F(ModelTest, ModelAndLevelRoundTripFieldForField) {
    auto* texture = make<UTexture>("Texture", "Wall");
    auto* polys = make<UPolys>("Polys", "Brush");
    polys->polys.resize(1);
    // The test needs just a distinct object for the actor references, so a sound will do.
    auto* actor = make<USound>("Sound", "StandsInForAnActor");
    auto* model = make<UModel>("Model", "Bsp");
    model->boundingBox = {{-1, -2, -3}, {4, 5, 6}, 1};
    model->boundingSphere = {1, 2, 3, 9};
    model->vectors = {{0, 0, 1}, {1, 0, 0}};
    model->points = {{10, 20, 30}};
    BspNode node;
    node.plane = {0, 0, 1, 64};
    // Bits 1, 2 and 63 are set, so both 32-bit halves of the mask must survive.
    node.zoneMask = 0x8000000000000006ull;
    node.nodeFlags = 0x21;
    node.firstVertex = 3;
    node.surface = 1;
    node.front = 1;
    node.collisionHull = 0;
    // 100000 does not fit in 16 bits.
    node.renderBound = 100000;
    node.zone[0] = 1;
    node.zone[1] = 63;
    node.vertexCount = 4;
    node.leaf[0] = -1;
    node.leaf[1] = 2;
    model->nodes = {node, BspNode{}};
    BspSurf surf;
    surf.texture = texture;
    surf.polyFlags = 0x80000004;
    surf.base = 0;
    surf.normal = 1;
    surf.textureU = 2;
    surf.textureV = 3;
    surf.lightMap = 0;
    surf.brushPoly = 5;
    // One negative pan and one above 255 rule out unsigned or byte-sized storage.
    surf.panU = -7;
    surf.panV = 300;
    surf.actor = actor;
    model->surfaces = {surf};
    model->vertexPool = {{0, 1}, {2, -1}};
    model->sharedSideCount = 12;
    model->zones[0].zoneActor = actor;
    model->zones[5].connectivity = 0x21;
    model->zones[63].extraMask = ~0ull;
    model->polys = polys;
    model->lightMaps = {{16, {0.5f, 1.5f, 2.5f}, 8, 4, 32.0f, 16.0f, 2}};
    model->lightBits = {1, 2, 3, 250};
    model->bounds = {{{0, 0, 0}, {1, 1, 1}, 1}};
    float hullBox[6] = {-1, -2, -3, 1, 2, 3};
    // The hull list holds plain integers followed by six box floats kept as their bit patterns.
    // memcpy preserves the bits, where a cast would convert the value: -1.0f must be stored as
    // 0xBF800000, not as -1.
    model->leafHulls = {0, 0x40000001, -1};
    for (float f : hullBox) {
        int32_t bits;
        std::memcpy(&bits, &f, 4);
        model->leafHulls.push_back(bits);
    }
    model->leaves = {{3, 0, -1, ~0ull}};
    model->lights = {actor, nullptr};
    model->outside = 1;
    model->polysLinked = 1;

    auto* level = make<ULevel>("Level", "MyLevel");
    level->actors = {actor, nullptr, texture};
    level->url = "Map?Name=A?Team=1#Exit";
    level->model = model;
    // The second spec is left at its defaults, and its start must come back null.
    level->reachSpecs = {{120, actor, texture, 40, 80, 0x09, 1}, {}};
    level->reservedFloat = 2.5f;
    level->attachedObjects[3] = texture;
    level->attachedObjects[15] = actor;
    level->travelInfo = {{"Player", "Class=Foo"}, {"", ""}};

    objects::loadProblems().clear();
    // The order here fixes the indices used below: texture 0, polys 1, actor 2, model 3, level 4.
    std::vector<UObject*> back = roundTrip({texture, polys, actor, model, level});
    EXPECT_TRUE(objects::loadProblems().empty()) << objects::loadProblems().front();
    auto* m = dynamic_cast<UModel*>(back[3]);
    auto* l = dynamic_cast<ULevel*>(back[4]);
    ASSERT_TRUE(m && l);
    UObject* t = back[0];
    UObject* a = back[2];

    EXPECT_EQ(m->boundingBox.max.Z, 6.0f);
    EXPECT_EQ(m->boundingSphere.W, 9.0f);
    ASSERT_EQ(m->vectors.size(), 2u);
    EXPECT_EQ(m->vectors[1].X, 1.0f);
    ASSERT_EQ(m->points.size(), 1u);
    EXPECT_EQ(m->points[0].Z, 30.0f);
    ASSERT_EQ(m->nodes.size(), 2u);
    const BspNode& n = m->nodes[0];
    EXPECT_EQ(n.plane.W, 64.0f);
    EXPECT_EQ(n.zoneMask, node.zoneMask);
    EXPECT_EQ(n.nodeFlags, 0x21);
    EXPECT_EQ(n.firstVertex, 3);
    EXPECT_EQ(n.surface, 1);
    EXPECT_EQ(n.back, -1);
    EXPECT_EQ(n.front, 1);
    EXPECT_EQ(n.coplanar, -1);
    EXPECT_EQ(n.collisionHull, 0);
    EXPECT_EQ(n.renderBound, 100000);
    EXPECT_EQ(n.zone[0], 1);
    EXPECT_EQ(n.zone[1], 63);
    EXPECT_EQ(n.vertexCount, 4);
    EXPECT_EQ(n.leaf[0], -1);
    EXPECT_EQ(n.leaf[1], 2);
    EXPECT_EQ(m->nodes[1].back, -1);
    ASSERT_EQ(m->surfaces.size(), 1u);
    const BspSurf& s = m->surfaces[0];
    EXPECT_EQ(s.texture, t);
    EXPECT_EQ(s.polyFlags, 0x80000004u);
    EXPECT_EQ(s.textureV, 3);
    EXPECT_EQ(s.lightMap, 0);
    EXPECT_EQ(s.brushPoly, 5);
    EXPECT_EQ(s.panU, -7);
    EXPECT_EQ(s.panV, 300);
    EXPECT_EQ(s.actor, a);
    ASSERT_EQ(m->vertexPool.size(), 2u);
    EXPECT_EQ(m->vertexPool[1].side, -1);
    EXPECT_EQ(m->sharedSideCount, 12);
    EXPECT_EQ(m->zones[0].zoneActor, a);
    EXPECT_EQ(m->zones[5].connectivity, 0x21u);
    EXPECT_EQ(m->zones[63].extraMask, ~0ull);
    EXPECT_EQ(m->zones[1].zoneActor, nullptr);
    EXPECT_EQ(m->polys, back[1]);
    ASSERT_EQ(m->lightMaps.size(), 1u);
    EXPECT_EQ(m->lightMaps[0].dataOffset, 16);
    EXPECT_EQ(m->lightMaps[0].pan.Z, 2.5f);
    EXPECT_EQ(m->lightMaps[0].uSize, 8);
    EXPECT_EQ(m->lightMaps[0].vSize, 4);
    EXPECT_EQ(m->lightMaps[0].vScale, 16.0f);
    EXPECT_EQ(m->lightMaps[0].lightActors, 2);
    EXPECT_EQ(m->lightBits, model->lightBits);
    ASSERT_EQ(m->bounds.size(), 1u);
    EXPECT_EQ(m->bounds[0].valid, 1);
    EXPECT_EQ(m->leafHulls, model->leafHulls);
    ASSERT_EQ(m->leaves.size(), 1u);
    EXPECT_EQ(m->leaves[0].zone, 3);
    EXPECT_EQ(m->leaves[0].firstLight, 0);
    EXPECT_EQ(m->leaves[0].firstVolumeLight, -1);
    EXPECT_EQ(m->leaves[0].mask, ~0ull);
    EXPECT_EQ(m->lights, (std::vector<UObject*>{a, nullptr}));
    EXPECT_EQ(m->outside, 1);
    EXPECT_EQ(m->polysLinked, 1);
    // The test never assigns a revision, so this value does not come from the setup above.
    EXPECT_EQ(m->revision, 1u);

    EXPECT_EQ(l->actors, (std::vector<UObject*>{a, nullptr, t}));
    EXPECT_EQ(l->url, level->url);
    EXPECT_EQ(l->model, m);
    ASSERT_EQ(l->reachSpecs.size(), 2u);
    const ReachSpec& r = l->reachSpecs[0];
    EXPECT_EQ(r.distance, 120);
    EXPECT_EQ(r.start, a);
    EXPECT_EQ(r.end, t);
    EXPECT_EQ(r.collisionRadius, 40);
    EXPECT_EQ(r.collisionHeight, 80);
    EXPECT_EQ(r.moveFlags, 0x09);
    EXPECT_EQ(r.pruned, 1);
    EXPECT_EQ(l->reachSpecs[1].start, nullptr);
    EXPECT_EQ(l->reservedFloat, 2.5f);
    EXPECT_EQ(l->attachedObjects[3], t);
    EXPECT_EQ(l->attachedObjects[15], a);
    EXPECT_EQ(l->attachedObjects[0], nullptr);
    EXPECT_EQ(l->travelInfo, level->travelInfo);
}

// The stored form keeps map, portal and options apart, so a URL is split on saving and joined on
// loading. The cases put the separators where that could lose or move something: no map, an empty
// option between two question marks, and a question mark after the portal sign.
TEST_F(ModelTest, LevelUrlsSurviveTheRoundTrip) {
    for (const char* url : {"", "Foo", "Foo#Exit", "Foo?Name=A?Team=1", "?Only", "Foo??x#", "Foo#A?B"}) {
        SCOPED_TRACE(url);
        auto* level = make<ULevel>("Level", "L");
        level->url = url;
        auto* back = reload(level);
        ASSERT_NE(back, nullptr);
        // A trailing "#" with no portal has nothing to store.
        std::string expected = url;
        if (!expected.empty() && expected.back() == '#') expected.pop_back();
        EXPECT_EQ(back->url, expected);
    }
}

// An empty box and sphere, the primitive part of a model.
Bytes primitiveBytes() {
    // Six floats and a valid byte for the box, then four floats for the sphere: 41 bytes. The
    // vector count comes next, so callers append from there.
    Bytes b;
    for (int i = 0; i < 6; ++i)
        b.f(0);
    b.u8(0).f(0).f(0).f(0).f(0);
    return b;
}

// The native data of a small model, field by field, with a chosen zone count
// and zone entries; lightBits {1, 2} and outside 7 follow the zones.
Bytes modelBytes(int32_t zoneCount, int32_t zonesStored, int32_t polysRef, int32_t nodeCount = 1) {
    // zoneCount is the number written into the data and zonesStored the number of entries that
    // follow it. They are separate so that a negative count can be written with no entries behind
    // it.
    Bytes b;
    // All zeros, so writing the ten floats before the valid byte gives the same 41 bytes as
    // primitiveBytes.
    for (int i = 0; i < 10; ++i)
        b.f(0);
    b.u8(0);                     // primitive box and sphere
    b.compact(1).f(0).f(0).f(1); // vectors
    b.compact(0);                // points
    b.compact(nodeCount);
    for (int i = 0; i < nodeCount; ++i) {
        // Plane, the zone mask as two 32-bit halves, then the node flags. The seven compact values
        // after them are the first vertex, surface, back, front, coplanar, collision hull and
        // render bound.
        b.f(0).f(0).f(1).f(0).u32(0).u32(0).u8(0);
        for (int k = 0; k < 7; ++k)
            b.compact(-1);
        // Two zone numbers, the vertex count and two leaves. Zone 300 is too large for a byte on
        // purpose.
        b.compact(300).compact(2).u8(3).i32(-1).i32(-1);
    }
    b.compact(0).compact(0); // surfaces, vertex pool
    // The shared side count, then the zone count.
    b.i32(5).i32(zoneCount);
    // Entry i holds connectivity i + 1 and extra mask i, each as a low and a high half, so an
    // entry read from the wrong place shows a wrong number.
    for (int32_t i = 0; i < zonesStored; ++i)
        b.compact(0).u32(uint32_t(i + 1)).u32(0).u32(uint32_t(i)).u32(0);
    b.compact(polysRef);
    b.compact(0);             // light maps
    b.compact(2).u8(1).u8(2); // light bits
    // No bounds, one leaf hull of -1, no leaves and no lights.
    b.compact(0).compact(1).i32(-1).compact(0).compact(0);
    b.i32(7).i32(0);
    return b;
}

// Level data with the given actor count and URL parts.
Bytes levelBytes(int32_t actorCount, const std::vector<int32_t>& actors, const std::string& map,
                 const std::string& portal, int32_t optionCount, const std::vector<std::string>& options,
                 int32_t reachCount = 0, int32_t travelCount = 0, int32_t modelRef = 0) {
    // Counts are passed apart from the lists, so they can be negative or disagree with what
    // follows. Callers must supply as many actors and options as a positive count promises, or the
    // fields behind them shift.
    Bytes b;
    // The actor count is stored twice in a row.
    b.i32(actorCount).i32(actorCount);
    for (int32_t actor : actors)
        b.compact(actor);
    // Protocol, host, map and portal. The portal precedes the options here, although it comes last
    // in the joined URL.
    b.out.writeString("unreal");
    b.out.writeString("host");
    b.out.writeString(map);
    b.out.writeString(portal);
    b.compact(optionCount);
    for (const std::string& option : options)
        b.out.writeString(option);
    // The 1.5 behind the reach-spec count is the reserved float, which shows whether the counts
    // before it were read correctly.
    b.i32(7777).u32(1).compact(modelRef).compact(reachCount).f(1.5f).compact(0);
    // Sixteen null attached objects.
    for (int i = 0; i < 16; ++i)
        b.compact(0);
    // No travel entries are ever written, so this count must be zero or negative for the data to
    // stay whole.
    b.compact(travelCount);
    return b;
}

TEST_F(ModelTest, StoredZoneTablesAlwaysGiveSixtyFourEntries) {
    struct Case {
        int32_t count;
        int32_t stored;
        int32_t held;
    };
    // With 70 stored zones the last six must be read and dropped, since skipping their bytes would
    // spoil the light bits behind them. With 3, zones 0 to 2 carry connectivity 1, 2 and 3 and the
    // other 61 stay zero.
    for (Case c : {Case{70, 70, 64}, Case{3, 3, 3}, Case{0, 0, 0}, Case{-4, 0, 0}, Case{64, 64, 64}}) {
        SCOPED_TRACE(c.count);
        RawPackage raw(69);
        int32_t index = raw.add("Model", "Zones", modelBytes(c.count, c.stored, 0));
        // Each case installs under a package name of its own, such as Zones70.
        Linker* linker = raw.install("Zones" + std::to_string(c.count));
        objects::loadProblems().clear();
        auto* model = RawPackage::loadExport<UModel>(linker, index);
        ASSERT_NE(model, nullptr);
        EXPECT_TRUE(objects::loadProblems().empty()) << objects::loadProblems().front();
        ASSERT_EQ(model->zones.size(), 64u);
        for (int32_t z = 0; z < 64; ++z) {
            uint64_t connectivity = z < c.held ? uint64_t(z + 1) : 0;
            uint64_t extra = z < c.held ? uint64_t(z) : 0;
            EXPECT_EQ(model->zones[size_t(z)].connectivity, connectivity) << z;
            EXPECT_EQ(model->zones[size_t(z)].extraMask, extra) << z;
            EXPECT_EQ(model->zones[size_t(z)].zoneActor, nullptr);
        }
        // The fields behind the zones read right.
        EXPECT_EQ(model->lightBits, (std::vector<uint8_t>{1, 2}));
        EXPECT_EQ(model->outside, 7);
        EXPECT_EQ(model->sharedSideCount, 5);
        // Zone numbers are held in a byte.
        ASSERT_EQ(model->nodes.size(), 1u);
        // 300 - 256 = 44.
        EXPECT_EQ(model->nodes[0].zone[0], 44);
        EXPECT_EQ(model->nodes[0].zone[1], 2);
        EXPECT_EQ(model->nodes[0].vertexCount, 3);
    }
}

TEST_F(ModelTest, ReferencesOfTheWrongClassBecomeNullSilently) {
    RawPackage raw(69);
    // add returns the export index that later data uses as its reference, so the sound and the
    // polys are added before the models and the level that point to them.
    int32_t sound = raw.add("Sound", "NotAList", Bytes().compact(raw.name("WAV")).u32(0).compact(0));
    int32_t polys = raw.add("Polys", "List", Bytes().i32(0).i32(0));
    int32_t wrong = raw.add("Model", "Wrong", modelBytes(0, 0, sound, 0));
    int32_t right = raw.add("Model", "Right", modelBytes(0, 0, polys, 0));
    Bytes level = levelBytes(0, {}, "Map", "", 0, {}, 0, 0, sound);
    int32_t lev = raw.add("Level", "Lev", level);
    Linker* linker = raw.install();
    objects::loadProblems().clear();
    CaptureStderr();
    auto* w = RawPackage::loadExport<UModel>(linker, wrong);
    auto* r = RawPackage::loadExport<UModel>(linker, right);
    auto* l = RawPackage::loadExport<ULevel>(linker, lev);
    // The capture covers all three loads and is checked before the results, so a mismatched class
    // must not print a warning either.
    EXPECT_EQ(GetCapturedStderr(), "");
    ASSERT_TRUE(w && r && l);
    EXPECT_TRUE(objects::loadProblems().empty()) << objects::loadProblems().front();
    EXPECT_EQ(w->polys, nullptr);
    // The same bytes with a reference to a real Polys export keep it, so the null above comes from
    // the class and not from the layout.
    EXPECT_NE(r->polys, nullptr);
    EXPECT_EQ(l->model, nullptr);
    // A model without nodes loads every other list.
    EXPECT_TRUE(w->nodes.empty());
    EXPECT_EQ(w->vectors.size(), 1u);
    EXPECT_EQ(w->leafHulls, (std::vector<int32_t>{-1}));
    EXPECT_EQ(w->outside, 7);
}

TEST_F(ModelTest, NegativeModelListCountsFailTheLoad) {
    const Bytes head = primitiveBytes();
    // Vectors read, then a negative point count: the vectors stay.
    Bytes bad = head;
    // The 64 zero bytes leave plenty to read after the count, so the load has to fail on the count
    // itself and not at the end of the data.
    bad.compact(1).f(1).f(2).f(3).compact(-2).raw(std::vector<uint8_t>(64, 0));
    RawPackage raw(69);
    int32_t index = raw.add("Model", "Bad", bad);
    Linker* linker = raw.install();
    CaptureStderr();
    auto* model = RawPackage::loadExport<UModel>(linker, index);
    std::string err = GetCapturedStderr();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(err, "warning: failed loading " + model->fullName() + ": negative array count\n");
    // The object survives the failed load with what was read before the bad count.
    ASSERT_EQ(model->vectors.size(), 1u);
    EXPECT_EQ(model->vectors[0].Z, 3.0f);
}

// Each case gives raw level data and the URL it must join to. The protocol and host that
// levelBytes writes never appear in the result.
TEST_F(ModelTest, LevelUrlsAndCountsReadAsStored) {
    struct Case {
        Bytes data;
        const char* url;
        size_t actors;
    };
    Case cases[] = {
        {levelBytes(0, {}, "Foo", "", 2, {"Name=A", "Team=1"}), "Foo?Name=A?Team=1", 0},
        {levelBytes(0, {}, "Foo", "Exit", 0, {}), "Foo#Exit", 0},
        {levelBytes(0, {}, "", "", 0, {}), "", 0},
        // No actors; the URL follows the two counts.
        {levelBytes(-3, {}, "Foo", "", 0, {}), "Foo", 0},
        {levelBytes(2, {0, 0}, "Foo", "", 0, {}), "Foo", 2},
        // Negative option, reach-spec and travel counts read nothing.
        {levelBytes(0, {}, "Neg", "P", -2, {}, -1, -5), "Neg#P", 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        RawPackage raw(69);
        int32_t index = raw.add("Level", "Lev", cases[i].data);
        raw.install("Lev" + std::to_string(i));
        objects::loadProblems().clear();
        // Finds the installed package by its name instead of using the linker that install
        // returns.
        auto* level = RawPackage::loadExport<ULevel>(
            objects::loadPackageLinker(Name("Lev" + std::to_string(i))), index);
        ASSERT_NE(level, nullptr);
        EXPECT_TRUE(objects::loadProblems().empty()) << objects::loadProblems().front();
        EXPECT_EQ(level->url, cases[i].url);
        EXPECT_EQ(level->actors.size(), cases[i].actors);
        // No case has a positive reach-spec or travel count, so both lists must be empty
        // throughout.
        EXPECT_TRUE(level->reachSpecs.empty());
        EXPECT_TRUE(level->travelInfo.empty());
        EXPECT_EQ(level->reservedFloat, 1.5f);
    }
}

// A count is only a claim until the data behind it has been read. Memory reserved from the count
// alone would be enormous: 0x3FFFFFFF vectors of three floats come to almost 13 GB.
TEST_F(ModelTest, HugeCountsAllocateNothing) {
    const Bytes head = primitiveBytes();
    // The huge count stands in turn for vectors, nodes, zones and a level's actors. The zeros
    // before it are the empty lists and the shared side count that lead up to that field.
    const std::vector<uint8_t> cases[] = {
        Bytes(head).compact(0x3FFFFFFF),
        Bytes(head).compact(0).compact(0).compact(0x3FFFFFFF),
        Bytes(head).compact(0).compact(0).compact(0).compact(0).compact(0).i32(0).i32(0x7FFFFFFF),
        Bytes().i32(0x7FFFFFFF).i32(0),
    };
    long before = peakRssKilobytes();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        RawPackage raw(69);
        // The last case is level data, the others model data.
        int32_t index = raw.add(i == 3 ? "Level" : "Model", "Huge", cases[i]);
        Linker* linker = raw.install("Huge" + std::to_string(i));
        CaptureStderr();
        UObject* object = RawPackage::loadExport<UObject>(linker, index);
        std::string err = GetCapturedStderr();
        ASSERT_NE(object, nullptr);
        // Each load must run into the end of the data, which shows that the count was taken at
        // face value and not quietly dropped.
        EXPECT_NE(err.find("read past end of package data"), std::string::npos) << err;
    }
    // The limit is 32 MB, counted in kilobytes, for all four loads together.
    EXPECT_LT(peakRssKilobytes() - before, 32 * 1024);
}

} // namespace
} // namespace vc::test
