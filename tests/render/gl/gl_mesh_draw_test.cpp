// A mesh actor drawn through OpenGL in the reference room: an unlit
// tetrahedron with a solid grey skin shows its unlit brightness times the
// skin on every face, where a ray caster finds its triangles.

#include "engine/core/object.h"
#include "engine/core/vector_ops.h"
#include "engine/render/scene_renderer.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "tests/render/fixtures/mesh_fixture.h"
#include "tests/render/fixtures/ref_room.h"
#include "tests/render/fixtures/render_objects.h"
#include "tests/render/gl/ref_room_gl_test.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace vc::test {
namespace {

using vector_ops::cross;
using vector_ops::dot;
using vector_ops::operator-;

namespace A = offsets::Actor;

// Whether the ray from the eye along d meets the triangle in front of the eye.
bool rayHits(const Vector& eye, const Vector& d, const Vector& a, const Vector& b, const Vector& c) {
    // Solves eye + d * t = a + e1 * u + e2 * v by the Möller-Trumbore method. The hit is inside
    // the triangle when u and v are not negative and u + v is at most 1.
    const Vector e1 = b - a, e2 = c - a;
    const Vector p = cross(d, e2);
    const float det = dot(e1, p);
    // A determinant near zero means the ray runs parallel to the triangle or the triangle has no
    // area, and dividing by it would be meaningless. Only its size is tested, not its sign, so
    // triangles count from both sides.
    if (std::fabs(det) < 1e-9f) return false;
    const Vector s = eye - a;
    const float u = dot(s, p) / det;
    if (u < 0.0f || u > 1.0f) return false;
    const Vector q = cross(s, e1);
    const float v = dot(d, q) / det;
    if (v < 0.0f || u + v > 1.0f) return false;
    // This is t, the distance along d; a negative one is a hit behind the eye.
    return dot(e2, q) / det > 0.0f;
}

using MeshDrawGLTest = RefRoomGLTest;

// Counts the grey pixels of one frame and compares them with the pixels whose rays meet the mesh.
// The skin of 128 at half brightness gives the 64 looked for.
TEST_F(MeshDrawGLTest, UnlitTetrahedronShowsHalfItsSkinWhereItsTrianglesProject) {
    if (IsSkipped()) return;
    UMesh* mesh = tetrahedronMesh();
    UObject* actor = makeObject("Engine.Actor");
    writeField<UObject*>(actor, A::Mesh, mesh);
    writeField<uint8_t>(actor, A::DrawType, 2);
    writeBoolField(actor, A::bHidden, false);
    writeField(actor, A::Location, Vector{-100, -40, 150});
    writeField(actor, A::Rotation, Rotator{0, 8000, 0});
    writeField(actor, A::DrawScale, 2.0f);
    writeField(actor, A::ScaleGlow, 1.0f);
    writeField<uint8_t>(actor, A::AmbientGlow, 0);
    writeField<uint8_t>(actor, A::Style, 1);
    writeBoolField(actor, A::bUnlit, true);
    writeField<UObject*>(actor, A::Skin, solidColourTexture(16, 16, 128, 128, 128));

    std::vector<UObject*> actors = room->actors();
    actors.push_back(actor);
    const std::vector<uint8_t> pixels = roomFrame(actors);
    const int w = RefRoom::Width, h = RefRoom::Height;
    ASSERT_EQ(pixels.size(), size_t(w) * size_t(h) * 4);

    // The entry exists only once the frame has drawn the actor, so this lookup must follow
    // roomFrame. Its positions are used with world-space rays as they are, without applying
    // location, rotation or scale again.
    const auto entry = renderer->meshCacheEntries.find({actor, mesh, actor});
    ASSERT_NE(entry, renderer->meshCacheEntries.end()) << "the mesh was drawn";
    const std::vector<Vector>& p = entry->second.positions;
    ASSERT_EQ(p.size(), 4u);
    // Each triple leaves out one of the four vertices. Their winding does not matter to rayHits.
    const int faces[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    int projected = 0, grey = 0, greyInside = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t at = (size_t(y) * size_t(w) + size_t(x)) * 4;
            const bool isGrey = std::abs(pixels[at] - 64) <= 2 && std::abs(pixels[at + 1] - 64) <= 2 &&
                                std::abs(pixels[at + 2] - 64) <= 2;
            const Vector d = room->rayThrough(x, y);
            bool inside = false;
            // A ray through the solid usually crosses two faces, so the hits are joined with "or"
            // to count the pixel once.
            for (const auto& f : faces)
                inside = inside || rayHits(room->eye, d, p[size_t(f[0])], p[size_t(f[1])], p[size_t(f[2])]);
            projected += inside;
            grey += isGrey;
            greyInside += isGrey && inside;
        }
    // With nothing projected, the two ratios below would hold for an empty picture.
    ASSERT_GT(projected, 500) << "the tetrahedron fills part of the frame";
    // For 1000 projected pixels this allows 950 to 1050 grey ones, and the next check wants at
    // least 950 of them inside. The slack leaves room for edge pixels.
    EXPECT_NEAR(double(grey), double(projected), 0.05 * double(projected));
    EXPECT_GE(greyInside, projected * 95 / 100) << "its faces show 64 +- 2";
}

} // namespace
} // namespace vc::test
