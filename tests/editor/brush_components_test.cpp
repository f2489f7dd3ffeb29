// The components of a brush, their change hash, the selection click and the
// selection's points, on a plain 256 cube model without a window.

#include "editor/brush/brush_components.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace vc::test {
namespace {

using editor::Component;
using editor::EditMode;

// Bit for bit.
bool same(const std::vector<Component>& a, const std::vector<Component>& b) {
    if (a.size() != b.size()) return false;
    // Empty components are settled by their sizes alone, since data() of an empty vector may be
    // null and memcmp needs valid pointers.
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].size() != b[i].size() ||
            (!a[i].empty() && std::memcmp(a[i].data(), b[i].data(), a[i].size() * sizeof(Vector)) != 0))
            return false;
    return true;
}

// Needs at least one vertex, because the first one becomes the base. It is read from the poly, as
// the parameter has been moved from by then.
Poly face(std::vector<Vector> vertices, Vector normal) {
    Poly poly;
    poly.vertices = std::move(vertices);
    poly.normal = normal;
    poly.base = poly.vertices.front();
    return poly;
}

// The cube of ±128: +X, -X, +Y, -Y, top (+Z), bottom (-Z).
std::vector<Poly> cubePolys() {
    // The tests rely on this order of faces and corners: index 0 is +X and index 4 is the top.
    // Each corner lies on three faces and each edge on two, so 24 face corners come down to 8
    // vertices and 24 sides to 12 edges.
    const float h = 128;
    return {face({{h, -h, -h}, {h, h, -h}, {h, h, h}, {h, -h, h}}, {1, 0, 0}),
            face({{-h, -h, -h}, {-h, -h, h}, {-h, h, h}, {-h, h, -h}}, {-1, 0, 0}),
            face({{-h, h, -h}, {-h, h, h}, {h, h, h}, {h, h, -h}}, {0, 1, 0}),
            face({{-h, -h, -h}, {h, -h, -h}, {h, -h, h}, {-h, -h, h}}, {0, -1, 0}),
            face({{-h, -h, h}, {h, -h, h}, {h, h, h}, {-h, h, h}}, {0, 0, 1}),
            face({{-h, -h, -h}, {-h, h, -h}, {h, h, -h}, {h, -h, -h}}, {0, 0, -1})};
}

class BrushComponents : public ::testing::Test {
protected:
    void SetUp() override {
        polys.polys = cubePolys();
        model.polys = &polys;
    }
    // The model points at this member. Being declared first, it is destroyed after the model.
    UPolys polys;
    UModel model;
};

TEST_F(BrushComponents, CubeHasEightVerticesTwelveEdgesAndSixFaces) {
    EXPECT_EQ(editor::collectBrushComponents(EditMode::Vertex, model).size(), 8u);
    const std::vector<Component> edges = editor::collectBrushComponents(EditMode::Edge, model);
    ASSERT_EQ(edges.size(), 12u);
    for (const Component& edge : edges)
        EXPECT_EQ(edge.size(), 2u);
    const std::vector<Component> faces = editor::collectBrushComponents(EditMode::Face, model);
    ASSERT_EQ(faces.size(), 6u);
    // A face component keeps its polygon's vertices in order, bit for bit.
    EXPECT_TRUE(same({faces[4]}, {polys.polys[4].vertices}));
    EXPECT_TRUE(editor::collectBrushComponents(EditMode::Object, model).empty());
    // A model that was given no polygon list must yield no components.
    UModel bare;
    EXPECT_TRUE(editor::collectBrushComponents(EditMode::Face, bare).empty());
}

TEST_F(BrushComponents, SameVertexSetIgnoresOrderAndSmallMoves) {
    const Component edge{{0, 0, 0}, {256, 0, 0}};
    EXPECT_TRUE(editor::sameVertexSet(edge, Component{{256, 0, 0}, {0, 0, 0}}));
    Component top = polys.polys[4].vertices;
    // Every corner shifted by 0.05 along X and Z still matches; a further 0.1 along Y on a single
    // corner breaks the match.
    for (Vector& v : top) {
        v.X += 0.05f;
        v.Z -= 0.05f;
    }
    EXPECT_TRUE(editor::sameVertexSet(top, polys.polys[4].vertices));
    top[2].Y += 0.1f;
    EXPECT_FALSE(editor::sameVertexSet(top, polys.polys[4].vertices));
    // Lists of different length never match, even on shared points.
    const Component doubled{{0, 0, 0}, {256, 0, 0}, {0, 0, 0}};
    // Each point of either list occurs in the other, so a test of containment alone would match
    // them. Both argument orders are tried because a one-sided check could miss one.
    EXPECT_FALSE(editor::sameVertexSet(edge, doubled));
    EXPECT_FALSE(editor::sameVertexSet(doubled, edge));
    EXPECT_FALSE(editor::sameVertexSet(Component{{0, 0, 0}}, Component{}));
}

TEST_F(BrushComponents, DistinctPointsOfAdjacentFacesFirstSeenFirst) {
    const std::vector<Component> selection{polys.polys[4].vertices, polys.polys[0].vertices};
    const std::vector<Vector> points = editor::distinctPoints(selection);
    // The top and +X faces share two corners, so 4 + 4 - 2 = 6 points remain.
    ASSERT_EQ(points.size(), 6u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(std::memcmp(&points[i], &polys.polys[4].vertices[i], sizeof(Vector)), 0) << i;
    // The +X face's own corners, those not on the top, in its order.
    EXPECT_EQ(std::memcmp(&points[4], &polys.polys[0].vertices[0], sizeof(Vector)), 0);
    // Corners 2 and 3 of the +X face lie on the top and were already taken, which leaves 0 and 1.
    EXPECT_EQ(std::memcmp(&points[5], &polys.polys[0].vertices[1], sizeof(Vector)), 0);
}

// The hash as written out: every byte in order into one buffer, then FNV-1a.
uint64_t referenceHash(const std::vector<Poly>& list, const editor::BrushPlacement& p) {
    // For the cube this buffer holds 6 * (8 + 4 * 12) = 336 bytes of faces and 5 * 12 = 60 of
    // placement. The hash depends on byte order, so a change to the field order in componentHash
    // must be made here too.
    std::vector<unsigned char> bytes;
    auto put = [&](const void* data, size_t size) {
        const auto* first = static_cast<const unsigned char*>(data);
        bytes.insert(bytes.end(), first, first + size);
    };
    for (const Poly& poly : list) {
        // Held as 64 bits so that exactly eight bytes go in, whatever the width of size_t.
        const uint64_t count = poly.vertices.size();
        put(&count, 8);
        for (const Vector& v : poly.vertices)
            put(&v, 12);
    }
    for (const void* field : {static_cast<const void*>(&p.location), static_cast<const void*>(&p.rotation),
                              static_cast<const void*>(&p.prePivot), static_cast<const void*>(&p.mainScale),
                              static_cast<const void*>(&p.postScale)})
        put(field, 12);
    uint64_t hash = 0x14650fb0739d0383ull;
    // The byte is mixed in before the multiplication, which wraps modulo 2^64. It has to be
    // unsigned: a negative char would be sign-extended and flip the upper bits of the hash.
    for (const unsigned char byte : bytes)
        hash = (hash ^ byte) * 0x100000001b3ull;
    return hash;
}

TEST_F(BrushComponents, HashFollowsEveryVertexAndPlacementField) {
    editor::BrushPlacement placement{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {1, 1, 1}, {2, 2, 2}};
    const uint64_t base = editor::componentHash(polys.polys, placement);
    EXPECT_EQ(base, referenceHash(polys.polys, placement));
    // Even without polygons the 60 placement bytes are hashed.
    EXPECT_EQ(editor::componentHash({}, {}), referenceHash({}, {}));

    std::vector<uint64_t> seen{base};
    // Compares the new hash with all those seen so far, not just the base, then records it. Two
    // different edits that hash alike therefore fail as well.
    auto changed = [&](const editor::BrushPlacement& p, const std::vector<Poly>& list) {
        const uint64_t hash = editor::componentHash(list, p);
        const bool fresh = std::find(seen.begin(), seen.end(), hash) == seen.end();
        seen.push_back(hash);
        return fresh;
    };
    for (int field = 0; field < 5; ++field) {
        editor::BrushPlacement p = placement;
        // The null in slot 1 stands for the rotation, which is a Rotator and not a Vector, and
        // sends that round to the Roll change below.
        Vector* vectors[] = {&p.location, nullptr, &p.prePivot, &p.mainScale, &p.postScale};
        if (vectors[field])
            vectors[field]->Z += 1;
        else
            p.rotation.Roll += 1;
        EXPECT_TRUE(changed(p, polys.polys)) << field;
    }
    std::vector<Poly> moved = polys.polys;
    // Far smaller than the 0.05 shifts that sameVertexSet accepts, yet it alters the vertex's
    // bytes and so must alter the hash.
    moved[3].vertices[2].Y += 0.001f;
    EXPECT_TRUE(changed(placement, moved));
    // The vertex count is part of it: a vertex moved from one face to the next is a change.
    moved = polys.polys;
    // The vertex has to be copied before pop_back removes it. The counts of the two faces go from
    // 4 and 4 to 3 and 5, while the total stays the same.
    moved[1].vertices.push_back(moved[0].vertices.back());
    moved[0].vertices.pop_back();
    EXPECT_TRUE(changed(placement, moved));
}

TEST(BrushComponentToggle, OneClickOnTheSelection) {
    const Component a{{0, 0, 0}}, b{{16, 0, 0}}, c{{32, 0, 0}};
    struct Case {
        std::vector<Component> start;
        Component click;
        bool ctrl;
        EditMode mode;
        std::vector<Component> selection;
        std::string status;
    };
    // A plain click on an unselected component replaces the selection, and on a selected one
    // leaves it whole: {a, b} clicked at a stays {a, b}. With ctrl the click adds or removes just
    // that component. The status appends a bare "s" for every count but 1, 0 included.
    const Case cases[] = {
        {{}, a, false, EditMode::Vertex, {a}, "selected 1 vertex"},
        {{a, b}, a, false, EditMode::Vertex, {a, b}, "selected 2 vertexs"},
        {{a}, a, true, EditMode::Vertex, {}, "selected 0 vertexs"},
        {{a}, b, true, EditMode::Vertex, {a, b}, "selected 2 vertexs"},
        {{a, b}, c, false, EditMode::Vertex, {c}, "selected 1 vertex"},
        {{a}, a, true, EditMode::Edge, {}, "selected 0 edges"},
        {{}, a, false, EditMode::Face, {a}, "selected 1 face"},
    };
    for (const Case& test : cases) {
        // A copy, since toggleComponent changes the list in place and returns only the status
        // text.
        std::vector<Component> selection = test.start;
        EXPECT_EQ(editor::toggleComponent(selection, test.click, test.ctrl, test.mode), test.status) << test.status;
        EXPECT_TRUE(same(selection, test.selection)) << test.status;
    }
}

} // namespace
} // namespace vc::test
