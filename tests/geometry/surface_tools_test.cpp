// The surface texture tools on a rebuilt level of textured brushes: what each
// changes in the level model and what it writes back into the brushes.

#include "tests/geometry/geometry_fixture.h"
#include "tests/geometry/geometry_level.h"

#include "editor/geometry/brush_coords.h"
#include "editor/geometry/brush_transform.h"
#include "editor/geometry/level_rebuild.h"
#include "editor/geometry/model_build.h"
#include "editor/geometry/surface_tools.h"

#include <climits>
#include <cmath>
#include <set>
#include <vector>

namespace vc::test {
namespace {

using namespace vc::geometry;

float length(const Vector& v) {
    return std::sqrt(dot(v, v));
}

// Tests work on one brush and the level model built from it. A surface index found with surfaceOf
// holds only until the next rebuild, which makes the surfaces anew from the brushes. The tools
// keep both sides in step, so most tests look at a surface and at its brush polygon.
class SurfaceToolsTest : public GeometryLevelTest {
protected:
    void SetUp() override {
        GeometryLevelTest::SetUp();
        stone = make<UTexture>("Engine.Texture");
        wood = make<UTexture>("Engine.Texture");
        ASSERT_NE(stone, nullptr);
    }

    // A subtracted box textured with stone, the level rebuilt.
    UObject* room(const BrushPlace& place = {}, const Vector& size = {512, 384, 256}) {
        UObject* brush = addBrushActor(BrushShape::Box, size, 2, 0, place);
        for (Poly& poly : polys(brush))
            poly.texture = stone;
        // The texture goes on the polygons before the build, because the build copies it from them
        // to the surfaces.
        rebuild();
        return brush;
    }
    // Whatever the build prints to stderr is captured and dropped, so it does not mix with the
    // test output.
    void rebuild() {
        ::testing::internal::CaptureStderr();
        rebuildGeometry(level());
        ::testing::internal::GetCapturedStderr();
    }
    static std::vector<Poly>& polys(UObject* brush) { return geometry::brushModel(brush)->polys->polys; }
    // The reference points into a vector. Adding a surface can move the elements, so tests that
    // append surfaces copy a BspSurf first.
    BspSurf& surface(int32_t index) { return model()->surfaces[size_t(index)]; }
    // The surface made from the brush's polygon k.
    int32_t surfaceOf(UObject* brush, int32_t k) {
        // Takes the first surface whose actor and polygon number both match. Without a match the
        // test is marked as failed, but it runs on with surface 0.
        for (size_t i = 0; i < model()->surfaces.size(); ++i)
            if (model()->surfaces[i].actor == brush && model()->surfaces[i].brushPoly == k) return int32_t(i);
        ADD_FAILURE() << "no surface of brush polygon " << k;
        return 0;
    }
    // A surface of its own points and vectors, with no actor.
    int32_t addSurface(const Vector& normal, const Vector& base, const Vector& u, const Vector& v) {
        UModel& m = *model();
        BspSurf s;
        // Each index is the list's size just before the push. With 10 vectors present, the normal
        // becomes 10, U 11 and V 12, and the surface shares none of them with another at the
        // start.
        s.base = int32_t(m.points.size());
        m.points.push_back(base);
        s.normal = int32_t(m.vectors.size());
        m.vectors.push_back(normal);
        s.textureU = int32_t(m.vectors.size());
        m.vectors.push_back(u);
        s.textureV = int32_t(m.vectors.size());
        m.vectors.push_back(v);
        // Pans 3 and 4 and light map 7 are markers. Tests read from them whether a tool kept the
        // pans and whether it dropped the light map to -1.
        s.panU = 3;
        s.panV = 4;
        s.lightMap = 7;
        m.surfaces.push_back(s);
        return int32_t(m.surfaces.size() - 1);
    }
    // These return copies, so a value taken before a tool appends points or vectors stays good.
    Vector point(int32_t s) { return model()->points[size_t(surface(s).base)]; }
    Vector axisU(int32_t s) { return model()->vectors[size_t(surface(s).textureU)]; }
    Vector axisV(int32_t s) { return model()->vectors[size_t(surface(s).textureV)]; }

    UTexture* stone = nullptr;
    UTexture* wood = nullptr;
};

// Points and axes are compared by index, not by coordinates. A surface moved to an equal but new
// vector counts as changed, while a vector overwritten in place goes unnoticed here.
bool sameSurface(const BspSurf& a, const BspSurf& b) {
    return a.texture == b.texture && a.polyFlags == b.polyFlags && a.base == b.base && a.normal == b.normal &&
           a.textureU == b.textureU && a.textureV == b.textureV && a.lightMap == b.lightMap &&
           a.brushPoly == b.brushPoly && a.panU == b.panU && a.panV == b.panV && a.actor == b.actor;
}

// The fields a write-back may touch, with a tolerance of 0 for the vectors. Vertices, normal and
// link are not compared.
bool samePoly(const Poly& a, const Poly& b) {
    return a.texture == b.texture && a.polyFlags == b.polyFlags && a.panU == b.panU && a.panV == b.panV &&
           near(a.textureU, b.textureU, 0) && near(a.textureV, b.textureV, 0) && near(a.base, b.base, 0);
}

TEST_F(SurfaceToolsTest, WriteBackReachesTheSourcePolygonAndLaterLinkedOnes) {
    UObject* brush = room();
    const int32_t s = surfaceOf(brush, 2);
    std::vector<Poly>& list = polys(brush);
    list[0].link = 2; // earlier: not one of the surface's polygons
    // The copy sits behind polygon 2 and links to it, so the write-back must reach it too,
    // although the surface names only polygon 2.
    list.push_back(list[5]);
    list.back().link = 2;
    const std::vector<Poly> before = list;

    surface(s).texture = wood;
    // With every bit set, the result shows exactly what is filtered out: 0xFFFFFFFF less
    // 0xC3010000 leaves 0x3CFEFFFF.
    surface(s).polyFlags = 0xFFFFFFFF;
    surface(s).panU = 3;
    surface(s).panV = -4;
    updateBrushPolyFromSurface(*model(), s);
    for (size_t i : {size_t(2), list.size() - 1}) {
        EXPECT_EQ(list[i].texture, wood) << i;
        // Cut, Grouped, 0x02000000, 0x01000000 and NoMerge never reach a brush polygon.
        EXPECT_EQ(list[i].polyFlags, 0x3CFEFFFFu) << i;
        EXPECT_EQ(list[i].panU, 3) << i;
        EXPECT_EQ(list[i].panV, -4) << i;
        // This write-back carries texture, flags and pans only. The axes need
        // updateBrushPolyFromSurfaceFrame.
        EXPECT_TRUE(near(list[i].textureU, before[i].textureU, 0)) << i;
    }
    // Polygon 0 links to 2 as well but comes before it, so it must be left alone like the unlinked
    // ones.
    for (size_t i : {0, 1, 3, 4, 5})
        EXPECT_TRUE(samePoly(list[i], before[i])) << i;
}

TEST_F(SurfaceToolsTest, SurfacesWithoutABrushPolygonChangeOnlyTheLevelModel) {
    UObject* brush = room();
    UObject* modelless = addActor("Engine.Brush");
    UObject* destroyed = addBrushActor(BrushShape::Box, {64, 64, 64}, 2, 0);
    // Added after the rebuild in room(), so no surface was built from it. It still has polygons,
    // which shows that the pending-kill mark alone stops the write-back.
    destroyed->pendingKill = true;
    const std::vector<Poly> roomBefore = polys(brush), destroyedBefore = polys(destroyed);
    // A copy, not a reference, because the loop appends to the surface list.
    const BspSurf source = surface(surfaceOf(brush, 1));
    struct Case {
        const char* what;
        UObject* actor;
        int32_t brushPoly;
    };
    const Case cases[] = {
        {"brush polygon -1", brush, -1},
        {"actor without a brush model", modelless, 1},
        {"brush polygon past the list", brush, int32_t(roomBefore.size())},
        {"no actor", nullptr, 1},
        {"destroyed actor", destroyed, 1},
    };
    for (const Case& c : cases) {
        BspSurf s = source;
        s.actor = c.actor;
        s.brushPoly = c.brushPoly;
        model()->surfaces.push_back(s);
        const int32_t index = int32_t(model()->surfaces.size() - 1);
        setSurfaceTexture(*model(), {index}, wood);
        panSurfaces(*model(), {index}, 9, 9, true);
        // Mode 4 changes neither axes, base nor pans, so the pan of 9 set just before is still
        // there. It does drop the light map, which gives the -1 checked below.
        alignSurfaces(*model(), {index}, 4);
        EXPECT_EQ(surface(index).texture, wood) << c.what;
        EXPECT_EQ(surface(index).panU, 9) << c.what;
        EXPECT_EQ(surface(index).lightMap, -1) << c.what;
        // Both brushes are compared after each case, so a write that went to the wrong polygon or
        // the wrong brush shows up under the case that caused it.
        for (size_t i = 0; i < roomBefore.size(); ++i)
            EXPECT_TRUE(samePoly(polys(brush)[i], roomBefore[i])) << c.what << " polygon " << i;
        for (size_t i = 0; i < destroyedBefore.size(); ++i)
            EXPECT_TRUE(samePoly(polys(destroyed)[i], destroyedBefore[i])) << c.what << " polygon " << i;
    }
}

TEST_F(SurfaceToolsTest, FrameWriteBackOfATurnedScaledPivotedBrushSurvivesARebuild) {
    UObject* brush = room({.location = {100, 50, 0}, .rotation = {0, 16384, 0}, .mainScale = {2, 1, 1},
                           .prePivot = {16, 8, 4}});
    const int32_t k = 0;
    const int32_t s = surfaceOf(brush, k);
    const std::set<int32_t> selection{s};
    setSurfaceTexture(*model(), selection, wood);
    setSurfaceFlags(*model(), selection, int32_t(PolyFlag::NoSmooth | PolyFlag::DirtyShadows), 0);
    panSurfaces(*model(), selection, 5, 9, true);
    // A turn of the texture by atan(4/3): axes the brush polygon never had.
    scaleSurfaceTextures(*model(), selection, false, 0.6f, 0.8f, -0.8f, 0.6f);
    // The two flags ask for the axes and the base to be written as well. Without this the brush
    // would keep its old frame, and the next rebuild would undo the turn.
    updateBrushPolyFromSurfaceFrame(*model(), s, true, true);
    // Copied before the rebuild, since they are what the rebuilt surface is measured against.
    const Vector worldU = axisU(s), worldV = axisV(s);

    ModelCoords uncoords;
    brushCoords(brush, nullptr, &uncoords);
    const Poly& written = polys(brush)[k];
    // Axes are directions, so only the direction part of the world-to-brush frame applies to them.
    // The base is a point and also needs the location and the pivot, which worldToBrush accounts
    // for.
    EXPECT_TRUE(near(written.textureU, transformByCoords(worldU, uncoords.direction)));
    EXPECT_TRUE(near(written.textureV, transformByCoords(worldV, uncoords.direction)));
    EXPECT_TRUE(near(written.base, worldToBrush(brush, point(s)), 1e-3f));
    EXPECT_TRUE(near(brushToWorld(brush, written.base), point(s), 1e-3f));

    rebuild();
    // Looked up again, because s belongs to the surfaces of the earlier build. The new surface can
    // only have its look from the brush polygon, so the checks below prove that the write-back was
    // complete.
    const int32_t rebuilt = surfaceOf(brush, k);
    EXPECT_EQ(surface(rebuilt).texture, wood);
    EXPECT_EQ(surface(rebuilt).polyFlags & (PolyFlag::NoSmooth | PolyFlag::DirtyShadows),
              PolyFlag::NoSmooth | PolyFlag::DirtyShadows);
    EXPECT_EQ(surface(rebuilt).panU, 5);
    EXPECT_EQ(surface(rebuilt).panV, 9);
    EXPECT_TRUE(near(axisU(rebuilt), worldU, 1e-3f));
    EXPECT_TRUE(near(axisV(rebuilt), worldV, 1e-3f));
}

TEST_F(SurfaceToolsTest, FlagsAndTexture) {
    UObject* brush = room();
    const int32_t s = surfaceOf(brush, 3);
    // Stays valid through the whole test, as nothing here adds polygons or rebuilds.
    Poly& source = polys(brush)[3];
    struct Case {
        uint32_t old, set, clear, expected;
    };
    // The result is the old flags without the clear bits, then with the set bits. For 0x11 with
    // set 0x10 and clear 0x11, clearing leaves 0 and setting gives 0x10. The other order would end
    // at 0.
    const Case cases[] = {
        {0x0, 0x8, 0x0, 0x8},
        {0xFF, 0x0, 0x0F, 0xF0},
        {0x11, 0x10, 0x11, 0x10}, // set wins over clear
        {0x808001, 0x800000, kLightmapDetailMask, 0x800001},
        {0x1, 0x80000000, 0x0, 0x80000001},
    };
    for (const Case& c : cases) {
        surface(s).polyFlags = c.old;
        setSurfaceFlags(*model(), {s}, int32_t(c.set), int32_t(c.clear));
        EXPECT_EQ(surface(s).polyFlags, c.expected) << std::hex << c.old;
        // The brush polygon gets only the bits the mask lets through. In the last case the surface
        // holds 0x80000001 and the polygon 0x1.
        EXPECT_EQ(source.polyFlags, c.expected & kBrushPolyFlagMask) << std::hex << c.old;
    }

    // Bits already set write nothing: the marker in the brush polygon stays.
    surface(s).polyFlags = 0x8;
    // The surface has another pan, so any write-back would overwrite 1234 and give itself away.
    source.panU = 1234;
    setSurfaceFlags(*model(), {s}, 0x8, 0x0);
    EXPECT_EQ(source.panU, 1234);
    // Clearing a bit that is not set changes nothing either, so it must not write.
    setSurfaceFlags(*model(), {s}, 0x8, 0x8000);
    EXPECT_EQ(source.panU, 1234);
    // A real change writes the polygon back as a whole, pans included, and the marker gives way to
    // the surface's pan.
    setSurfaceFlags(*model(), {s}, 0x10, 0x0);
    EXPECT_EQ(source.panU, surface(s).panU);

    EXPECT_EQ(kLightmapDetailMask, 0x808000u);
    surface(s).polyFlags = 0x808001;
    // The detail flags exclude each other, so both mask bits are cleared before the new one is
    // set: 0x808001 becomes 0x1 and then 0x8001.
    setSurfaceLightmapDetail(*model(), {s}, int32_t(PolyFlag::CoarseLightmap));
    EXPECT_EQ(surface(s).polyFlags, 0x8001u);

    setSurfaceTexture(*model(), {s}, wood);
    EXPECT_EQ(source.texture, wood);
    // Null is a value like any other here: it clears the texture on both sides and is not taken as
    // nothing to do.
    setSurfaceTexture(*model(), {s}, nullptr);
    EXPECT_EQ(surface(s).texture, nullptr);
    EXPECT_EQ(source.texture, nullptr);
}

TEST_F(SurfaceToolsTest, PansCutAndWrapIn16Bits) {
    UObject* brush = room();
    const int32_t s = surfaceOf(brush, 4);
    struct Case {
        bool absolute;
        int16_t start;
        int32_t by;
        int16_t expected;
    };
    // Results keep the low 16 bits as a signed number: 70000 - 65536 is 4464, 32767 + 1 comes
    // round to -32768, and 100005 - 131072 is -31067.
    const Case cases[] = {
        {true, 7, 70000, 4464}, {true, 7, -1, -1},         {false, 32767, 1, -32768},
        {false, -32768, -1, 32767}, {false, 5, 100000, int16_t(100005 - 131072)},
    };
    for (const Case& c : cases) {
        surface(s).panU = c.start;
        surface(s).panV = c.start;
        surface(s).lightMap = 5;
        panSurfaces(*model(), {s}, c.by, c.by, c.absolute);
        EXPECT_EQ(surface(s).panU, c.expected) << c.start << " " << c.by;
        EXPECT_EQ(surface(s).panV, c.expected) << c.start << " " << c.by;
        EXPECT_EQ(polys(brush)[4].panU, c.expected);
        // A pan shifts the texture but leaves the light map in place, unlike scaling or aligning.
        EXPECT_EQ(surface(s).lightMap, 5);
    }
}

TEST_F(SurfaceToolsTest, ScaleAndRotate) {
    struct Case {
        const char* what;
        bool normalise;
        float uu, uv, vu, vv;
        Vector u, v;
        Vector expectedU, expectedV;
    };
    // The new U is uu * U + uv * V and the new V is vu * U + vv * V. With normalise the axes are
    // brought to length 1 first: {0, 300, 400} becomes {0, 0.6, 0.8}, and doubled {0, 1.2, 1.6}.
    // The quarter turn shows that both results come from the old axes; with U replaced first, V
    // would end as {0, 0, -3}.
    const Case cases[] = {
        {"normalised", true, 2, 0, 0, 2, {3, 0, 0}, {0, 0.5f, 0}, {2, 0, 0}, {0, 2, 0}},
        {"normalised, long axes", true, 2, 0, 0, 2, {0, 300, 400}, {9, 0, 0}, {0, 1.2f, 1.6f}, {2, 0, 0}},
        {"normalised, a zero axis stays zero", true, 2, 0, 0, 2, {0, 0, 0}, {0, 0, 5}, {0, 0, 0}, {0, 0, 2}},
        {"relative", false, 2, 0, 0, 2, {3, 0, 0}, {0, 0.5f, 0}, {6, 0, 0}, {0, 1, 0}},
        {"quarter turn", false, 0, 1, -1, 0, {1, 2, 0}, {0, 0, 3}, {0, 0, 3}, {-1, -2, 0}},
    };
    for (const Case& c : cases) {
        const int32_t s = addSurface({0, 0, 1}, {}, c.u, c.v);
        scaleSurfaceTextures(*model(), {s}, c.normalise, c.uu, c.uv, c.vu, c.vv);
        EXPECT_TRUE(near(axisU(s), c.expectedU)) << c.what;
        EXPECT_TRUE(near(axisV(s), c.expectedV)) << c.what;
        EXPECT_NEAR(length(axisU(s)), length(c.expectedU), 1e-5f) << c.what;
        EXPECT_EQ(surface(s).lightMap, -1) << c.what;
        EXPECT_EQ(surface(s).panU, 3) << c.what;
    }

    // Axes within 4e-4 of existing vectors reuse them.
    const int32_t s = addSurface({0, 0, 1}, {}, {5, 0, 0}, {0, 0, 0.75f});
    // Doubling gives {10, 0, 0} and {0, 0, 1.5}. These two vectors differ from that by at most
    // 3e-4 in a coordinate, so they must be taken in place of new ones.
    model()->vectors.push_back({10.0003f, 0, 0});
    const int32_t nearU = int32_t(model()->vectors.size() - 1);
    model()->vectors.push_back({0.0001f, 0, 1.5002f});
    const int32_t nearV = int32_t(model()->vectors.size() - 1);
    const size_t count = model()->vectors.size();
    scaleSurfaceTextures(*model(), {s}, false, 2, 0, 0, 2);
    // An unchanged count shows that nothing was appended, not even a vector left unused.
    EXPECT_EQ(model()->vectors.size(), count);
    EXPECT_EQ(surface(s).textureU, nearU);
    EXPECT_EQ(surface(s).textureV, nearV);
}

TEST_F(SurfaceToolsTest, AlignModesOnTheLevelModel) {
    const Vector slope = safeNormal({0.6f, 0, 0.8f});
    struct Case {
        const char* what;
        int32_t mode;
        Vector normal, base, u, v;
        bool changes;
        Vector expectedBase, expectedU, expectedV;
        int16_t expectedPan;
    };
    // Skewed axes that no alignment produces, so an axis that was left alone can be told from one
    // that was set.
    const Vector odd{0.3f, 0.1f, 0.2f}, other{0.7f, -0.2f, 0.4f};
    // On the slope, normal {0.6, 0, 0.8} and base {10, 20, 30} have the dot product 30, so the
    // plane meets the Z axis at 30 / 0.8 = 37.5. U is the X axis less its part along the normal,
    // {0.64, 0, -0.48}. Modes 1 and 2 set the pans to 0, while 3 and 4 keep them.
    const Case cases[] = {
        {"floor, sloped", 1, slope, {10, 20, 30}, odd, other, true,
         {0, 0, dot(slope, {10, 20, 30}) / slope.Z}, Vector{1, 0, 0} - slope * slope.X, {0, 1, 0}, 0},
        {"floor, level", 1, {0, 0, -1}, {10, 20, -64}, odd, other, true, {0, 0, -64}, {1, 0, 0}, {0, 1, 0}, 0},
        {"floor of a wall", 1, {1, 0, 0}, {10, 20, 30}, odd, other, false, {}, {}, {}, 0},
        {"wall facing X", 2, {1, 0, 0}, {10, 20, 30}, odd, other, true, {10, 20, 30}, {0, 1, 0}, {0, 0, -1}, 0},
        {"wall facing Y", 2, {0, 1, 0}, {10, 20, 30}, odd, other, true, {10, 20, 30}, {-1, 0, 0}, {0, 0, -1}, 0},
        {"wall of a floor", 2, {0, 0, 1}, {10, 20, 30}, odd, other, false, {}, {}, {}, 0},
        {"wall of a damaged zero normal", 2, {0, 0, 0}, {10, 20, 30}, odd, other, false, {}, {}, {}, 0},
        {"wall pan", 3, {1, 0, 0}, {5, 5, 64}, odd, {0, 0, -1}, true, {5, 5, 0}, odd, {0, 0, -1}, 3},
        {"wall pan of a level V", 3, {1, 0, 0}, {5, 5, 64}, odd, {0, 1, 0.01f}, false, {}, {}, {}, 0},
        {"wall pan of a floor", 3, {0, 0, 1}, {5, 5, 64}, odd, {0, 0, -1}, false, {}, {}, {}, 0},
        {"one tile", 4, {1, 0, 0}, {5, 5, 64}, odd, other, true, {5, 5, 64}, odd, other, 3},
        {"mode 5", 5, {1, 0, 0}, {5, 5, 64}, odd, other, false, {}, {}, {}, 0},
        {"mode -1", -1, {0, 0, 1}, {5, 5, 64}, odd, other, false, {}, {}, {}, 0},
        {"default without a brush polygon", 0, {0, 0, 1}, {5, 5, 64}, odd, other, false, {}, {}, {}, 0},
    };
    for (const Case& c : cases) {
        const int32_t s = addSurface(c.normal, c.base, c.u, c.v);
        const BspSurf before = surface(s);
        alignSurfaces(*model(), {s}, c.mode);
        if (!c.changes) {
            // A mode that does not suit the surface must leave all of it alone, including the
            // light map 7.
            EXPECT_TRUE(sameSurface(surface(s), before)) << c.what;
            continue;
        }
        EXPECT_TRUE(near(point(s), c.expectedBase, 1e-4f)) << c.what;
        EXPECT_TRUE(near(axisU(s), c.expectedU)) << c.what;
        EXPECT_TRUE(near(axisV(s), c.expectedV)) << c.what;
        EXPECT_EQ(surface(s).panU, c.expectedPan) << c.what;
        EXPECT_EQ(surface(s).lightMap, -1) << c.what;
    }
}

TEST_F(SurfaceToolsTest, AlignWritesBrushPolygons) {
    UObject* brush = room({.location = {64, 0, 32}, .rotation = {0, 16384, 0}, .prePivot = {8, 0, 0}});
    const int32_t wall = surfaceOf(brush, 0);
    std::vector<Poly>& list = polys(brush);

    // Default: the brush polygon's own axes from finalize, mapped to world; pans 0, base kept.
    Poly fresh = list[0];
    // Zero axes make finalize derive new ones. It works on a copy, so the polygon in the brush
    // still has its own.
    fresh.textureU = fresh.textureV = Vector{};
    ASSERT_EQ(finalize(fresh), 0);
    ModelCoords coords;
    brushCoords(brush, &coords, nullptr);
    surface(wall).panU = 6;
    surface(wall).lightMap = 2;
    model()->vectors.push_back({0.5f, 0.5f, 0.5f});
    // One skewed vector serves as both axes, so the right result cannot be left over from the
    // build.
    surface(wall).textureU = surface(wall).textureV = int32_t(model()->vectors.size() - 1);
    const int32_t base = surface(wall).base;
    alignSurfaces(*model(), {wall}, 0);
    EXPECT_TRUE(near(axisU(wall), transformByCoords(fresh.textureU, coords.direction)));
    EXPECT_TRUE(near(axisV(wall), transformByCoords(fresh.textureV, coords.direction)));
    EXPECT_EQ(surface(wall).panU, 0);
    EXPECT_EQ(surface(wall).lightMap, -1);
    EXPECT_EQ(surface(wall).base, base);
    // The world axes have gone back through the brush's frame, so the polygon holds them in brush
    // space again.
    EXPECT_TRUE(near(list[0].textureU, fresh.textureU));
    EXPECT_TRUE(near(list[0].textureV, fresh.textureV));

    // Floor alignment leaves a wall as it is but still rewrites its brush polygon from it.
    list[0].textureU = list[0].textureV = list[0].base = Vector{9, 9, 9};
    // Its light map is already -1 from the alignment above. The comparison below covers the
    // indices, pans and flags too.
    const BspSurf before = surface(wall);
    alignSurfaces(*model(), {wall}, 1);
    EXPECT_TRUE(sameSurface(surface(wall), before));
    EXPECT_TRUE(near(list[0].textureU, fresh.textureU));
    EXPECT_TRUE(near(list[0].base, worldToBrush(brush, point(wall)), 1e-3f));

    // A brush polygon that collapsed to a point has no axes to give: the surface stays as it is.
    const int32_t other = surfaceOf(brush, 1);
    // The first vertex is assigned to itself, so the others all read the value it had from the
    // start.
    for (Vector& v : list[1].vertices)
        v = list[1].vertices[0];
    const BspSurf collapsed = surface(other);
    alignSurfaces(*model(), {other}, 0);
    EXPECT_TRUE(sameSurface(surface(other), collapsed));
}

TEST_F(SurfaceToolsTest, SelectionIndicesPastTheSurfacesAreSkipped) {
    UObject* brush = room();
    const int32_t s = surfaceOf(brush, 0);
    const int32_t count = int32_t(model()->surfaces.size());
    // Left from before a rebuild with more surfaces, and a surface of damaged indices.
    BspSurf damaged = surface(s);
    // One past the last point. A tool that appends a point would make this index valid, but
    // textureV stays at -1, so the surface remains damaged throughout.
    damaged.base = int32_t(model()->points.size());
    damaged.textureV = -1;
    model()->surfaces.push_back(damaged);
    // The damaged surface sits at count, so count + 1 is the first index past the list. The set
    // also holds a negative index and the largest int32_t.
    const std::set<int32_t> selection{-3, s, count, count + 1, count + 40, INT_MAX};
    setSurfaceTexture(*model(), selection, wood);
    setSurfaceFlags(*model(), selection, 0x8, 0);
    panSurfaces(*model(), selection, 1, 1, false);
    scaleSurfaceTextures(*model(), selection, true, 2, 0, 0, 2);
    // Mode 5 does not exist and is included on purpose, as it has to pass over the same bad
    // indices.
    for (int32_t mode = 0; mode <= 5; ++mode)
        alignSurfaces(*model(), selection, mode);
    for (int32_t i = 0; i <= count; ++i)
        updateBrushPolyFromSurfaceFrame(*model(), i, true, true);
    EXPECT_EQ(surface(s).texture, wood);
    EXPECT_EQ(surface(s).polyFlags & 0x8, 0x8u);
    // Skipped as a whole: even the texture and flags, which need none of the bad indices, are
    // unchanged.
    EXPECT_TRUE(sameSurface(surface(count), damaged));
    EXPECT_EQ(model()->surfaces.size(), size_t(count) + 1);
}

} // namespace
} // namespace vc::test
