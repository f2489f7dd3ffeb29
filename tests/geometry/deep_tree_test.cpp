// Walks of deep trees: the zone build, the CSG filter and the bounds on a room of thousands of walls,
// and the model records of the reference scenes, which those walks must leave as they were.

#include "tests/geometry/box_brushes.h"
#include "tests/geometry/model_check.h"
#include "tests/geometry/prism.h"
#include "tests/geometry/scenes.h"

#include "editor/geometry/bsp_build.h"
#include "editor/geometry/csg_filter.h"
#include "engine/core/package_writer.h"
#include "engine/resources/native_data.h"

#include <pthread.h>

#include <functional>
#include <string>
#include <tuple>
#include <utility>

namespace vc::test {
namespace {

// The model's native record as a package stores it, hashed (FNV-1a).
uint64_t recordDigest(UModel& model) {
    UPolys* polys = std::exchange(model.polys, nullptr); // the list is not part of the record's bytes here
    PackageWriter package(Name("Digest"));
    Writer out;
    writeModelData(package, out, model);
    model.polys = polys;
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint8_t byte : out.bytes())
        hash = (hash ^ byte) * 0x100000001b3ull;
    return hash;
}

std::vector<Poly> rooms(std::initializer_list<Vector> offsets, float h = 128) {
    std::vector<Poly> list;
    for (const Vector& o : offsets)
        for (Poly& face : boxFaces(o - Vector{h, h, h}, o + Vector{h, h, h}, true))
            list.push_back(face);
    return list;
}

// Two rooms joined by a corridor with a zone portal sheet across it.
std::vector<Poly> portalScene() {
    std::vector<Poly> list = rooms({{0, 0, 0}, {512, 0, 0}});
    for (Poly& face : boxFaces({128, -32, -96}, {384, 32, 96}, true))
        list.push_back(face);
    Poly sheet = boxFaces({256, -32, -96}, {257, 32, 96}, false)[2];
    geometry::flip(sheet);
    sheet.base = sheet.vertices[0];
    sheet.polyFlags = 0x04000109;
    list.push_back(sheet);
    return list;
}

uint64_t sceneDigest(std::vector<Poly> list) {
    Built built(std::move(list));
    buildScene(built.model);
    return recordDigest(built.model);
}

// Random brushes carved into a level, then its zones and bounds. The boxes are world-space faces without an
// actor, each its own surface, so the record is the one the walks gave before they moved to the heap.
void carveBox(UModel& level, const BoxBrush& brush) {
    for (const Poly& face : brush.faces) {
        Poly copy = face;
        copy.link = int32_t(level.surfaces.size());
        filterPolyFromRoot(brush.subtract ? csgSubtractFragment : csgAddFragment, level, copy);
    }
    if (level.nodes.empty()) return;
    UModel scratch;
    UPolys polys;
    polys.polys = brush.faces;
    scratch.polys = &polys;
    scratch.outside = 1;
    buildBsp(scratch, 0, 0, 1);
    buildBound(scratch);
    const Sphere& s = scratch.boundingSphere;
    filterWorldThroughBrush(level, scratch, brush.subtract ? 2 : 1, 0, {s.X, s.Y, s.Z}, s.W);
    cleanupFromRoot(level);
}

uint64_t carvedDigest() {
    Built level({});
    for (const BoxBrush& brush : randomBoxBrushes(40, 7))
        carveBox(level.model, brush);
    compact(level.model, true);
    buildZones(nullptr, level.model);
    return recordDigest(level.model);
}

// Runs the work on a thread whose stack holds 256 KiB. A call takes at least 16 bytes of stack (its return
// address, kept aligned) in any build, so no recursion reaches the depth of the trees below on it.
constexpr size_t kStackBytes = size_t(256) << 10;
constexpr int32_t kDeeperThanAnyRecursion = int32_t(kStackBytes / 16) + 4096;

// The plane of slab k, inside the world cube.
float slabX(int32_t k) {
    return float(k) * 0.5f - 16384;
}

void onSmallStack(const std::function<void()>& work) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, kStackBytes), 0);
    pthread_t thread;
    auto run = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// A chain of nodes each the front child of the one before. Every node holds the square face
// 0..256 x 0..256 at z = 0 facing +z (each of them), or (slabs) node k has the plane x = slabX(k) facing +x.
void chain(UModel& model, int32_t depth, bool slabs) {
    model.vectors = {slabs ? Vector{1, 0, 0} : Vector{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
    model.points = {{0, 0, 0}, {256, 0, 0}, {256, 256, 0}, {0, 256, 0}};
    model.vertexPool = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};
    BspSurf surface;
    surface.normal = 0;
    surface.textureU = 1;
    surface.textureV = 2;
    model.surfaces.assign(slabs ? size_t(depth) : 1, surface);
    model.nodes.resize(size_t(depth));
    for (int32_t k = 0; k < depth; ++k) {
        BspNode& node = model.nodes[size_t(k)];
        node.front = k + 1 < depth ? k + 1 : -1;
        if (slabs) {
            model.surfaces[size_t(k)].base = int32_t(model.points.size());
            model.points.push_back({slabX(k), 0, 0});
            node.plane = {1, 0, 0, slabX(k)};
            node.surface = k;
        } else {
            node.plane = {0, 0, 1, 0};
            node.vertexCount = 4;
        }
    }
}

int fragments = 0;
void countFragment(UModel&, int32_t, Poly&, FragmentClass, int) {
    ++fragments;
}

// The walks of the zone build, the bounds and the CSG filter go through trees deeper than a recursion could.
// Each tree is one whose walk does little per node, so the test stays quick; rooms of thousands of
// walls, where every face is filtered down the whole chain, are the zone build benchmark's.
TEST_F(GeometryTest, DeepTreesAreWalkedWithoutRecursion) {
    // Faces in one plane: each one's portal and fragments end at the next node, which holds them.
    UModel faces;
    chain(faces, kDeeperThanAnyRecursion, false);
    ZoneBuildState state;
    state.Model = &faces;
    onSmallStack([&] {
        state.Entered.assign(faces.nodes.size(), 0);
        state.buildLeaves(0, false);
        state.LeafPortals.assign(faces.leaves.size(), -1);
        state.Entered.assign(faces.nodes.size(), 0);
        state.buildPortals(0);
        state.Entered.assign(faces.nodes.size(), 0);
        state.assignNodeZones(0);
    });
    EXPECT_EQ(faces.leaves.size(), 1u) << "one space in front of them all";
    EXPECT_EQ(faces.nodes.back().leaf[1], 0);
    EXPECT_EQ(faces.nodes.size(), size_t(kDeeperThanAnyRecursion) + 1) << "the last face's fragment alone";
    EXPECT_TRUE(state.NodeStack.empty());

    // Slabs: the region of each is the world cube beyond the one before, six faces whatever the depth.
    UModel slabs;
    chain(slabs, kDeeperThanAnyRecursion, true);
    onSmallStack([&] { geometry::buildBounds(slabs); });
    EXPECT_EQ(slabs.bounds.size(), size_t(kDeeperThanAnyRecursion - 1)) << "one box per node with a child";

    // A strip across every slab: cut at each, its piece behind reaches the leaf step there.
    const float first = slabX(0) - 0.25f, last = slabX(kDeeperThanAnyRecursion);
    Poly strip = polygon({{first, 0, 0}, {last, 0, 0}, {last, 16, 0}, {first, 16, 0}});
    geometry::computeNormal(strip);
    strip.base = strip.vertices[0];
    fragments = 0;
    onSmallStack([&] { geometry::filterPolyFromRoot(countFragment, slabs, strip); });
    EXPECT_GE(fragments, kDeeperThanAnyRecursion);
}

TEST_F(GeometryTest, RecordsOfTheReferenceScenesStayByteForByte) {
    std::vector<Poly> many;
    for (int k = 0; k < 64; ++k)
        for (Poly& face : boxFaces({k * 256.0f - 64, -64, -64}, {k * 256.0f + 64, 64, 64}, true))
            many.push_back(face);
    // The digests the recursive walks gave before they moved to the heap.
    const std::tuple<const char*, std::function<uint64_t()>, uint64_t> scenes[] = {
        {"one room", [] { return sceneDigest(rooms({{0, 0, 0}})); }, 0x0d7536e6d6e7ee69},
        {"two rooms", [] { return sceneDigest(rooms({{0, 0, 0}, {1024, 0, 0}})); }, 0x92b33434cdb82474},
        {"portal", [] { return sceneDigest(portalScene()); }, 0x806659f845e9d552},
        {"64 rooms", [&] { return sceneDigest(many); }, 0xe53ab433a6dc8046},
        {"prism of 96", [] { return sceneDigest(prismWalls(96, 2048)); }, 0x2939b393ea8acd61},
        {"carved", [] { return carvedDigest(); }, 0x663fe9b60393e326},
    };
    for (const auto& [name, digest, expected] : scenes)
        EXPECT_EQ(digest(), expected) << name;
}

} // namespace
} // namespace vc::test
