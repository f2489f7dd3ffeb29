// Walks of deep trees: the zone build, the CSG filter and the bounds on a room of thousands of walls,
// and the model records of the reference scenes, which those walks must leave as they were.

#include "tests/geometry/csg_driver.h"
#include "tests/geometry/model_check.h"
#include "tests/geometry/prism.h"
#include "tests/geometry/scenes.h"

#include "engine/core/package_writer.h"
#include "engine/resources/native_data.h"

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

// Random brushes carved into a level, then its zones and bounds.
uint64_t carvedDigest() {
    Built level({});
    for (const BoxBrush& brush : randomBoxBrushes(40, 7))
        applyBrush(level.model, brush);
    compact(level.model, true);
    buildZones(nullptr, level.model);
    return recordDigest(level.model);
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
