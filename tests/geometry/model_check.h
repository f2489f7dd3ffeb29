/*
 * Judges a BSP model against the rules for the stage it has reached and, when a scene's truth is
 * given, against the space the scene describes. checkModel runs the checks in a fixed order and
 * stops at the first failure; structure comes first because the later checks index nodes, points
 * and surfaces without testing the indexes. SceneTruth works out empty space and volume from plain
 * boxes, independently of the tree, and the closure and classification checks compare the model
 * with it. Separately, snapshot and sameArrays compare two builds array by array.
 */
#pragma once
// The one validator of built models: structure, geometry, closure, classification, zones.

#include "editor/geometry/model_build.h"
#include "editor/geometry/model_nodes.h"
#include "editor/geometry/poly.h"
#include "editor/geometry/vector_ops.h"
#include "engine/resources/resource_classes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vc::test {

// What a scene is meant to be: boxes applied in order to solid space, each subtracting (empty inside) or
// adding (solid inside); a point is what the last box holding it made it.
struct SceneTruth {
    struct CsgBox {
        Vector lo, hi;
        bool subtract = true;
    };
    // Order matters, since a later box overrides an earlier one wherever they overlap.
    std::vector<CsgBox> boxes;
    // Rooms whose edges all meet another polygon's after optimisation; -1 when the scene has T-junctions.
    int closedRooms = -1;
    // A scene turned and moved as a whole: world points reach the boxes' space as
    // ((p - origin) · axis) on each of these orthonormal axes.
    Vector origin{};
    Vector axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

    bool empty(const Vector& world) const {
        // Because the axes are orthonormal, the dot products undo the scene's turn after the
        // origin has been taken off.
        const Vector d{world.X - origin.X, world.Y - origin.Y, world.Z - origin.Z};
        return emptyInBoxSpace({vector_ops::dot(d, axes[0]), vector_ops::dot(d, axes[1]), vector_ops::dot(d, axes[2])});
    }
    // Space starts solid and each box holding the point overwrites the answer. With a subtracted
    // box from 0 to 256 and an added one from 64 to 128, the point (100, 100, 100) turns empty and
    // then solid. The comparisons are strict, so a point on a box's face is not inside that box.
    bool emptyInBoxSpace(const Vector& p) const {
        bool empty = false;
        for (const CsgBox& b : boxes)
            if (p.X > b.lo.X && p.X < b.hi.X && p.Y > b.lo.Y && p.Y < b.hi.Y && p.Z > b.lo.Z && p.Z < b.hi.Z)
                empty = b.subtract;
        return empty;
    }
    // The empty volume, over the cells the box planes cut space into.
    double volume() const {
        // No box face passes through the inside of a cell between neighbouring cuts, so a cell is
        // wholly empty or wholly solid and its midpoint answers for all of it.
        std::vector<float> cuts[3];
        for (const CsgBox& b : boxes)
            for (int axis = 0; axis < 3; ++axis) {
                cuts[axis].push_back(axis == 0 ? b.lo.X : axis == 1 ? b.lo.Y : b.lo.Z);
                cuts[axis].push_back(axis == 0 ? b.hi.X : axis == 1 ? b.hi.Y : b.hi.Z);
            }
        // Equal cuts are merged so that touching boxes give no zero-width cells: 0 to 256 and 256
        // to 512 leave the cuts 0, 256, 512 and two cells.
        for (std::vector<float>& c : cuts) {
            std::sort(c.begin(), c.end());
            c.erase(std::unique(c.begin(), c.end()), c.end());
        }
        double sum = 0;
        for (size_t x = 0; x + 1 < cuts[0].size(); ++x)
            for (size_t y = 0; y + 1 < cuts[1].size(); ++y)
                for (size_t z = 0; z + 1 < cuts[2].size(); ++z) {
                    const Vector mid{(cuts[0][x] + cuts[0][x + 1]) / 2, (cuts[1][y] + cuts[1][y + 1]) / 2,
                                     (cuts[2][z] + cuts[2][z + 1]) / 2};
                    // The cuts are in the boxes' own space, so the point is tested there without
                    // origin and axes. Turning or moving a scene does not change its volume.
                    if (emptyInBoxSpace(mid))
                        sum += double(cuts[0][x + 1] - cuts[0][x]) * double(cuts[1][y + 1] - cuts[1][y]) *
                               double(cuts[2][z + 1] - cuts[2][z]);
                }
        return sum;
    }
};

// The stage a model has reached, which says what must hold of it.
struct ModelStage {
    // No node carries the New flag (the clean-up ran, or no CSG step did).
    bool cleaned = true;
    // Compacted: every node is reached exactly once from node 0.
    bool compacted = false;
    // Zones built: zones match the points around each polygon, masks, light lists.
    bool zoned = false;
    // Optimised: shared sides (with a truth that names its closed rooms).
    bool optimised = false;
    // The scene's truth, for closure and classification.
    const SceneTruth* truth = nullptr;
};

namespace check_detail {

using namespace vc::geometry;

// A node names a run in the vertex pool, and each pool entry names a point. Neither step is range
// checked, so checkStructure must have passed first.
inline Vector poolPoint(const UModel& model, const BspNode& node, int32_t k) {
    return model.points[size_t(model.vertexPool[size_t(node.firstVertex + k)].point)];
}

// The polygon must have vertices, as the sum is divided by their count; checkZones skips nodes
// without any.
inline Vector centroid(const UModel& model, const BspNode& node) {
    Vector sum{};
    for (int32_t k = 0; k < node.vertexCount; ++k)
        sum = sum + poolPoint(model, node, k);
    return sum * (1.0f / float(node.vertexCount));
}

inline Vector planeNormal(const BspNode& node) {
    return {node.plane.X, node.plane.Y, node.plane.Z};
}

// Twice the signed area of the node's polygon along its plane normal.
inline double twiceArea(const UModel& model, const BspNode& node) {
    // A fan of triangles from vertex 0, each adding its cross product along the normal. The result
    // is positive when the corners run counterclockwise seen from the normal's side, and negative
    // otherwise. A square with sides of 128 gives 32768 or -32768.
    const Vector n = planeNormal(node), a = poolPoint(model, node, 0);
    double sum = 0;
    for (int32_t k = 1; k + 1 < node.vertexCount; ++k)
        sum += dot(cross(poolPoint(model, node, k) - a, poolPoint(model, node, k + 1) - a), n);
    return sum;
}

// The outside walk of the CSG filter: from RootOutside, the front of a solid face empty, its back solid.
inline bool walkOutside(const UModel& model, const Vector& p) {
    bool outside = model.outside != 0;
    int32_t at = model.nodes.empty() ? -1 : 0;
    // A path without loops visits each node at most once, so the step limit matters only when
    // links form a cycle; the walk then still ends.
    for (size_t steps = 0; at >= 0 && steps <= model.nodes.size(); ++steps) {
        const BspNode& node = model.nodes[size_t(at)];
        const bool front = dot(planeNormal(node), p) - node.plane.W >= 0;
        // Other nodes steer the walk but do not change the answer, so the last solid face passed
        // decides. With no solid face on the path, the model's own outside value stands.
        if (isSolidFace(node, 0)) outside = front;
        at = front ? node.front : node.back;
    }
    return outside;
}

inline ::testing::AssertionResult checkStructure(const UModel& model, const ModelStage& stage) {
    auto in = [](int32_t index, size_t size) { return index >= 0 && size_t(index) < size; };
    auto fail = [](const std::string& what) { return ::testing::AssertionFailure() << what; };
    // Zone masks hold one bit per zone in a uint64_t, so a larger zone count would not fit them.
    static_assert(UModel::ZoneCount == 64);
    for (size_t n = 0; n < model.nodes.size(); ++n) {
        const BspNode& node = model.nodes[n];
        const std::string where = "node " + std::to_string(n);
        for (int32_t link : {node.front, node.back, node.coplanar})
            if (link != -1 && !in(link, model.nodes.size()))
                return fail(where + " links to " + std::to_string(link));
        if (!in(node.surface, model.surfaces.size()))
            return fail(where + " has surface " + std::to_string(node.surface));
        // A count of zero marks a node without a polygon. It still splits space and links to
        // others, but its vertex run is not examined.
        if (node.vertexCount != 0 && (node.vertexCount < 3 || node.vertexCount > 16))
            return fail(where + " has " + std::to_string(node.vertexCount) + " vertices");
        if (node.vertexCount != 0 &&
            (node.firstVertex < 0 || size_t(node.firstVertex) + node.vertexCount > model.vertexPool.size()))
            return fail(where + " has a bad vertex run");
        for (int32_t k = 0; k < node.vertexCount; ++k)
            if (!in(model.vertexPool[size_t(node.firstVertex + k)].point, model.points.size()))
                return fail(where + " vertex " + std::to_string(k) + " names no point");
        if (node.renderBound != -1 && !in(node.renderBound, model.bounds.size()))
            return fail(where + " has render box " + std::to_string(node.renderBound));
        if (node.collisionHull != -1) {
            if (!in(node.collisionHull, model.leafHulls.size()))
                return fail(where + " has a hull past the list");
            size_t k = size_t(node.collisionHull);
            while (k < model.leafHulls.size() && model.leafHulls[k] != -1) {
                // An entry may carry the bit 0x40000000 on top of its node index. It is cleared
                // before the range test, so 0x40000005 is tested as node 5.
                if (!in(model.leafHulls[k] & ~0x40000000, model.nodes.size()))
                    return fail(where + " hull names node " + std::to_string(model.leafHulls[k]));
                ++k;
            }
            // At this point k is at the -1, which must be followed by six box values, seven
            // entries in all. For a list of 8 with the -1 at index 1, 1 + 7 = 8 just fits. If no
            // -1 was found, k equals the list size and the test fails too.
            if (k + 7 > model.leafHulls.size()) return fail(where + " hull run not ended by -1 and a box");
        }
        // Index 0 is the back of the plane and 1 the front, the order in which checkZones probes
        // them.
        for (int side = 0; side < 2; ++side) {
            if (node.leaf[side] != -1 && !in(node.leaf[side], model.leaves.size()))
                return fail(where + " has leaf " + std::to_string(node.leaf[side]));
            if (node.zone[side] >= UModel::ZoneCount)
                return fail(where + " has zone " + std::to_string(node.zone[side]));
        }
        if (stage.cleaned && (node.nodeFlags & NodeFlag::New)) return fail(where + " still new");
    }
    // Surfaces are checked whether or not a node uses them, since compaction can be told to keep
    // unused ones.
    for (size_t s = 0; s < model.surfaces.size(); ++s) {
        const BspSurf& surface = model.surfaces[s];
        if (!in(surface.base, model.points.size()) || !in(surface.normal, model.vectors.size()) ||
            !in(surface.textureU, model.vectors.size()) || !in(surface.textureV, model.vectors.size()))
            return fail("surface " + std::to_string(s) + " names a missing point or vector");
    }
    for (size_t l = 0; l < model.leaves.size(); ++l)
        if (model.leaves[l].zone < 0 || size_t(model.leaves[l].zone) >= UModel::ZoneCount)
            return fail("leaf " + std::to_string(l) + " has zone " + std::to_string(model.leaves[l].zone));
    // Walks all links from the root and counts visits. The links were range checked above, so they
    // can index the counts directly.
    if (stage.compacted && !model.nodes.empty()) {
        std::vector<int> reached(model.nodes.size(), 0);
        std::vector<int32_t> pending{0};
        while (!pending.empty()) {
            const int32_t at = pending.back();
            pending.pop_back();
            // Failing on the second visit catches shared children and also ends the walk when
            // links form a cycle.
            if (++reached[size_t(at)] > 1) return fail("node " + std::to_string(at) + " reached twice");
            const BspNode& node = model.nodes[size_t(at)];
            for (int32_t link : {node.front, node.back, node.coplanar})
                if (link >= 0) pending.push_back(link);
        }
        for (size_t n = 0; n < reached.size(); ++n)
            if (!reached[n]) return fail("node " + std::to_string(n) + " not reached from the root");
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult checkGeometry(const UModel& model) {
    for (size_t n = 0; n < model.nodes.size(); ++n) {
        const BspNode& node = model.nodes[n];
        if (node.vertexCount == 0) continue;
        const std::string where = "node " + std::to_string(n);
        const Vector normal = planeNormal(node);
        // This limits the squared length, so the length itself may be off by about 0.0005.
        if (std::fabs(dot(normal, normal) - 1.0f) > 1e-3f)
            return ::testing::AssertionFailure() << where << " plane normal not unit";
        const Vector surfaceNormal = model.vectors[size_t(model.surfaces[size_t(node.surface)].normal)];
        // The absolute value lets a node's plane face against its surface's normal. The tolerance
        // allows a tilt of about 0.8 degrees between the two.
        if (std::fabs(std::fabs(dot(normal, surfaceNormal)) - 1.0f) > 1e-4f)
            return ::testing::AssertionFailure() << where << " plane differs from its surface";
        for (int32_t k = 0; k < node.vertexCount; ++k)
            if (std::fabs(dot(normal, poolPoint(model, node, k)) - node.plane.W) > 0.5f)
                return ::testing::AssertionFailure() << where << " point " << k << " off its plane";
        // Convex: every vertex on the inner side of every edge of a unit or more, within 0.5.
        const float orientation = twiceArea(model, node) >= 0 ? 1.0f : -1.0f;
        for (int32_t k = 0; k < node.vertexCount; ++k) {
            // The modulo joins the last vertex back to the first, so the closing edge is tested as
            // well.
            const Vector a = poolPoint(model, node, k),
                         b = poolPoint(model, node, (k + 1) % node.vertexCount);
            const Vector edge = b - a;
            const float length = std::sqrt(dot(edge, edge));
            if (length < 1.0f) continue; // the direction of a shorter edge says nothing at this tolerance
            for (int32_t j = 0; j < node.vertexCount; ++j) {
                // The cross product along the normal, divided by the edge length, is the vertex's
                // distance from the edge line; the orientation makes inside positive for either
                // winding. For a counterclockwise polygon with an edge from (0,0,0) to (10,0,0)
                // and normal +Z, a vertex at (5,-1,0) gives -10 / 10 = -1 and fails.
                const float inward =
                    orientation * dot(cross(edge, poolPoint(model, node, j) - a), normal) / length;
                if (inward < -0.5f)
                    return ::testing::AssertionFailure() << where << " not convex at vertex " << j;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult checkZones(const UModel& model) {
    int32_t highest = 0;
    for (const BspLeaf& leaf : model.leaves)
        highest = std::max(highest, leaf.zone);
    for (size_t n = 0; n < model.nodes.size(); ++n) {
        const BspNode& node = model.nodes[n];
        if (node.vertexCount > 0) {
            // The centre of a convex polygon lies within it, so points one unit off the plane on
            // either side sample the space directly next to the face.
            const Vector c = centroid(model, node), normal = planeNormal(node);
            for (int side = 0; side < 2; ++side) {
                const uint8_t zone = pointZone(model, c + normal * (side ? 1.0f : -1.0f), nullptr);
                if (zone != node.zone[side])
                    return ::testing::AssertionFailure()
                           << "node " << n << " side " << side << " zone " << int(node.zone[side])
                           << ", point says " << int(zone);
            }
        }
        // A node's mask must be its own zones joined with the masks of its three links. As this is
        // tested at every node, each mask covers its whole subtree. Zone 0 sets no bit: zones 0
        // and 2 with a child mask of 2 give 4 | 2 = 6.
        uint64_t mask = 0;
        for (int side = 0; side < 2; ++side)
            if (node.zone[side]) mask |= uint64_t(1) << (node.zone[side] % 64);
        for (int32_t child : {node.front, node.back, node.coplanar})
            if (child >= 0) mask |= model.nodes[size_t(child)].zoneMask;
        if (mask != node.zoneMask) return ::testing::AssertionFailure() << "node " << n << " zone mask";
    }
    // The highest zone named by a leaf ends the zones in use, and entries after it must be blank.
    // Without leaves there is no such end, so the test is left out.
    if (!model.leaves.empty())
        for (size_t z = size_t(highest) + 1; z < UModel::ZoneCount; ++z)
            if (model.zones[z].connectivity || model.zones[z].zoneActor)
                return ::testing::AssertionFailure() << "zone " << z << " past the count";
    for (const BspSurf& surface : model.surfaces)
        if (surface.lightMap != -1) return ::testing::AssertionFailure() << "light map kept";
    for (const BspLeaf& leaf : model.leaves)
        if (leaf.firstLight != -1 || leaf.firstVolumeLight != -1)
            return ::testing::AssertionFailure() << "leaf light lists";
    return ::testing::AssertionSuccess();
}

// By the divergence theorem, a closed surface's volume is a third of the sum of each face's area
// times its plane's distance from a point. Faces look into the empty space, so the sum is negative
// and is negated. A room from -128 to 128 has six faces of 65536 at distance -128: 50331648 / 3 =
// 16777216, which is 256 cubed.
inline ::testing::AssertionResult checkClosure(const UModel& model, const SceneTruth& truth) {
    const double expected = truth.volume();
    // For a closed surface the result does not depend on the point measured from. A missing face
    // whose plane passes through the first origin adds nothing there, but shows from the second.
    for (const Vector& origin : {Vector{0, 0, 0}, Vector{1000, -700, 300}}) {
        double sum = 0;
        for (const BspNode& node : model.nodes)
            if (isSolidFace(node, 0))
                sum += 0.5 * std::fabs(twiceArea(model, node)) *
                       (double(node.plane.W) - dot(planeNormal(node), origin));
        const double volume = -sum / 3;
        // The allowed error is 0.1 percent of the volume, but at least one cubic unit so that
        // small or empty scenes are not held to an exact match.
        if (std::fabs(volume - expected) > std::max(1.0, 0.001 * expected))
            return ::testing::AssertionFailure()
                   << "enclosed volume " << volume << ", the scene's " << expected;
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult checkSharedSides(const UModel& model, int rooms) {
    for (const BspNode& node : model.nodes)
        for (int32_t k = 0; k < node.vertexCount; ++k)
            if (model.vertexPool[size_t(node.firstVertex + k)].side < 0)
                return ::testing::AssertionFailure() << "a pool entry without a side";
    // A closed box room has 12 edges, each shared by two faces and counted once, on top of a fixed
    // 4. One room gives 16 and two give 28.
    if (model.sharedSideCount != 4 + 12 * rooms)
        return ::testing::AssertionFailure() << "NumSharedSides " << model.sharedSideCount;
    return ::testing::AssertionSuccess();
}

// Grid points over the scene's boxes (and 64 around them) away from every face plane: the walk, and once
// zones are built the point's leaf and zone, agree with the scene.
inline ::testing::AssertionResult checkClassification(const UModel& model, const SceneTruth& truth,
                                                      bool zoned) {
    // The range includes this cube even for a scene without boxes, so there are still points to
    // test, and they must all be solid.
    Vector lo{-64, -64, -64}, hi{64, 64, 64};
    for (const SceneTruth::CsgBox& box : truth.boxes) {
        const Vector a = box.lo, b = box.hi;
        lo = {std::min(lo.X, a.X - 64), std::min(lo.Y, a.Y - 64), std::min(lo.Z, a.Z - 64)};
        hi = {std::max(hi.X, b.X + 64), std::max(hi.Y, b.Y + 64), std::max(hi.Z, b.Z + 64)};
    }
    // About 20,000 points at most; each face plane once.
    const double extent = double(hi.X - lo.X) * double(hi.Y - lo.Y) * double(hi.Z - lo.Z);
    // For the starting cube alone the extent is 128 cubed and the cube root gives about 4.7, so
    // the minimum of 37 applies and each axis gets four points: -59, -22, 15 and 52.
    const float step = std::max(37.0f, float(std::cbrt(extent / 20000)));
    // std::array compares element by element, which sort and unique need here. Only exactly equal
    // planes are merged; nearly equal ones both stay and cost just time.
    std::vector<std::array<float, 4>> planes;
    for (const BspNode& node : model.nodes)
        if (node.vertexCount > 0) planes.push_back({node.plane.X, node.plane.Y, node.plane.Z, node.plane.W});
    std::sort(planes.begin(), planes.end());
    planes.erase(std::unique(planes.begin(), planes.end()), planes.end());
    int tested = 0;
    for (float x = lo.X + 5; x < hi.X; x += step)
        for (float y = lo.Y + 5; y < hi.Y; y += step)
            for (float z = lo.Z + 5; z < hi.Z; z += step) {
                const Vector p{x, y, z};
                bool nearPlane = false;
                // Close to a plane, rounding may put the point on either side, so a mismatch there
                // would prove nothing. Planes are taken as endless, so points are also skipped
                // where the polygon itself does not reach.
                for (const auto& [a, b, c, w] : planes)
                    if (std::fabs(a * p.X + b * p.Y + c * p.Z - w) < 0.5f) {
                        nearPlane = true;
                        break;
                    }
                if (nearPlane) continue;
                ++tested;
                const bool empty = truth.empty(p);
                if (walkOutside(model, p) != empty)
                    return ::testing::AssertionFailure() << "the walk says " << (empty ? "solid" : "empty")
                                                         << " at (" << x << ", " << y << ", " << z << ")";
                if (!zoned) continue;
                int32_t leaf = -1;
                const uint8_t zone = pointZone(model, p, &leaf);
                // An empty point must land in a leaf with a nonzero zone. A solid one must lack at
                // least one of the two.
                if ((leaf >= 0 && zone != 0) != empty)
                    return ::testing::AssertionFailure() << "zone " << int(zone) << ", leaf " << leaf
                                                         << " at (" << x << ", " << y << ", " << z << ")";
            }
    // Without this, a grid whose points were all skipped would pass without having shown anything.
    if (tested == 0) return ::testing::AssertionFailure() << "no grid point tested";
    return ::testing::AssertionSuccess();
}

} // namespace check_detail

// Checks what the stage implies: structure and geometry always; zones once built; with a scene's truth, the
// enclosed volume, shared sides (optimised, closed rooms) and the classification of points.
// A model built here twice must also give the same arrays (sameArrays).
inline ::testing::AssertionResult checkModel(const UModel& model, const ModelStage& stage = {}) {
    using namespace check_detail;
    ::testing::AssertionResult result = checkStructure(model, stage);
    // An earlier failure is kept and returned, since each later check runs only while the result
    // is still a success.
    if (result) result = checkGeometry(model);
    if (result && stage.zoned) result = checkZones(model);
    if (result && stage.truth) result = checkClosure(model, *stage.truth);
    // A count of -1 marks a scene with T-junctions, for which the edge formula does not hold.
    if (result && stage.truth && stage.optimised && stage.truth->closedRooms >= 0)
        result = checkSharedSides(model, stage.truth->closedRooms);
    if (result && stage.truth) result = checkClassification(model, *stage.truth, stage.zoned);
    return result;
}

// Two builds of one scene gave the same arrays.
inline ::testing::AssertionResult sameArrays(const UModel& a, const UModel& b) {
    // Sizes are compared first, so the second array can be indexed by the first one's length.
    auto same = [](const auto& x, const auto& y, auto equal) {
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i)
            if (!equal(x[i], y[i])) return false;
        return true;
    };
    // Coordinates are compared without tolerance, since a repeated build must give the same
    // values; 0 and -0 still count as equal.
    auto vectors = [](const Vector& p, const Vector& q) { return p.X == q.X && p.Y == q.Y && p.Z == q.Z; };
    auto nodes = [](const BspNode& p, const BspNode& q) {
        // Fields are listed by hand here and in the lambdas below, so a field added to one of
        // these types goes uncompared until it is added to its list.
        return p.plane.X == q.plane.X && p.plane.Y == q.plane.Y && p.plane.Z == q.plane.Z &&
               p.plane.W == q.plane.W && p.zoneMask == q.zoneMask && p.nodeFlags == q.nodeFlags &&
               p.firstVertex == q.firstVertex && p.surface == q.surface && p.back == q.back &&
               p.front == q.front && p.coplanar == q.coplanar && p.collisionHull == q.collisionHull &&
               p.renderBound == q.renderBound && p.zone[0] == q.zone[0] && p.zone[1] == q.zone[1] &&
               p.vertexCount == q.vertexCount && p.leaf[0] == q.leaf[0] && p.leaf[1] == q.leaf[1];
    };
    auto surfaces = [](const BspSurf& p, const BspSurf& q) {
        return p.texture == q.texture && p.polyFlags == q.polyFlags && p.base == q.base &&
               p.normal == q.normal && p.textureU == q.textureU && p.textureV == q.textureV &&
               p.lightMap == q.lightMap && p.brushPoly == q.brushPoly && p.panU == q.panU &&
               p.panV == q.panV && p.actor == q.actor;
    };
    auto verts = [](const BspVert& p, const BspVert& q) { return p.point == q.point && p.side == q.side; };
    auto boxes = [&](const Box& p, const Box& q) {
        return vectors(p.min, q.min) && vectors(p.max, q.max) && p.valid == q.valid;
    };
    auto ints = [](int32_t p, int32_t q) { return p == q; };
    auto leaves = [](const BspLeaf& p, const BspLeaf& q) {
        return p.zone == q.zone && p.firstLight == q.firstLight && p.firstVolumeLight == q.firstVolumeLight &&
               p.mask == q.mask;
    };
    auto zones = [](const BspZone& p, const BspZone& q) {
        return p.zoneActor == q.zoneActor && p.connectivity == q.connectivity && p.extraMask == q.extraMask;
    };
    // The chain stops at the first array that differs, so the message names just that one even
    // when later arrays differ too.
    const char* differs = !same(a.vectors, b.vectors, vectors)       ? "Vectors"
                          : !same(a.points, b.points, vectors)       ? "Points"
                          : !same(a.nodes, b.nodes, nodes)           ? "Nodes"
                          : !same(a.surfaces, b.surfaces, surfaces)  ? "Surfs"
                          : !same(a.vertexPool, b.vertexPool, verts) ? "Verts"
                          : a.sharedSideCount != b.sharedSideCount   ? "NumSharedSides"
                          : !same(a.zones, b.zones, zones)           ? "Zones"
                          : !same(a.bounds, b.bounds, boxes)         ? "Bounds"
                          : !same(a.leafHulls, b.leafHulls, ints)    ? "LeafHulls"
                          : !same(a.leaves, b.leaves, leaves)        ? "Leaves"
                          : a.lights != b.lights                     ? "Lights"
                                                                     : nullptr;
    if (differs) return ::testing::AssertionFailure() << differs << " differ";
    return ::testing::AssertionSuccess();
}

// The arrays of a built model, kept for a comparison with a later build (sameArrays).
inline std::unique_ptr<UModel> snapshot(const UModel& m) {
    // Copies exactly what sameArrays compares, so the two lists must be kept in step. The polygon
    // list, bounding box, sphere and outside value are not carried over, so walkOutside on a copy
    // starts from the default outside value of a new UModel.
    auto copy = std::make_unique<UModel>();
    copy->vectors = m.vectors;
    copy->points = m.points;
    copy->nodes = m.nodes;
    copy->surfaces = m.surfaces;
    copy->vertexPool = m.vertexPool;
    copy->sharedSideCount = m.sharedSideCount;
    copy->zones = m.zones;
    copy->bounds = m.bounds;
    copy->leafHulls = m.leafHulls;
    copy->leaves = m.leaves;
    copy->lights = m.lights;
    return copy;
}

} // namespace vc::test
