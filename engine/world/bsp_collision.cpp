/*
 * Tests lines and boxes against a model's BSP tree, optionally placed in the world by an actor's
 * frame. lineCheckModel sends a zero extent to the line walk, which splits the segment at node
 * planes, and any other extent to the box sweep, which clips the move against the convex hulls of
 * solid leaves. Walks carry an outside flag down the tree, and a negative child index marks a leaf
 * whose flag says empty or solid. boxCheck instead tests a resting box, in model space, against
 * hulls met on the way down. Pending stacks and hull scratch lists are static and reused, so calls
 * must not overlap.
 */
#include "engine/world/bsp_collision.h"

#include "engine/core/double_vector.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/actor_classes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace vc {

namespace {

// A node with either of these flag bits leaves the outside flag as it was when a walk crosses its
// plane.
constexpr uint8_t PassThroughMask = 0x21;
constexpr uint8_t IgnoreStartSolid = 0x10;
// A hull reference packs a node index in the low 30 bits and this flag above them: 0x40000005
// means node 5 with its plane turned round. The sign bit stays free because a negative entry ends
// the list.
constexpr int32_t ReversedPlane = 0x40000000;
constexpr int32_t NodeIndexBits = 0x3FFFFFFF;
// Caps the planes kept per swept hull, which bounds the pairwise work in clipEdgePlanes.
constexpr size_t MaxHullPlanes = 64;

using double_vector::Vec3;

Vec3 toD(const Vector& v) {
    return double_vector::toDouble(v);
}
// Positive in front of the plane, negative behind; in world units only while the normal has unit
// length.
double distance(const PlaneD& p, Vec3 v) {
    return p.x * v.x + p.y * v.y + p.z * v.z - p.w;
}

// A visit budget per walk that a true tree never exhausts.
int64_t visitBudget(const UModel& model) {
    return 4 * int64_t(model.nodes.size()) + MaxBspDepth;
}

// Serves both as the bounds check and as the leaf test, since leaves are negative child indices.
bool validNode(const UModel& model, int32_t node) {
    return node >= 0 && size_t(node) < model.nodes.size();
}

// Refilled by collectHullPlanes; entry k of one list belongs to entry k of the other. boxCheckWalk
// refills them too, for each hull whose bounds it touches.
std::vector<PlaneD> sharedPlanes;
std::vector<int32_t> sharedNodes;

// The plane of one hull reference, reversed where the reference says so.
PlaneD hullPlane(const UModel& model, const ActorFrame* frame, int32_t reference) {
    PlaneD p = planeForNode(model, frame, reference & NodeIndexBits);
    if (reference & ReversedPlane) p = {-p.x, -p.y, -p.z, -p.w};
    return p;
}

// The hull array holds integers, but the six bounds after a plane list are floats stored bit for
// bit, so they are reinterpreted and not converted.
float hullFloat(const UModel& model, size_t index) {
    return index < model.leafHulls.size() ? std::bit_cast<float>(model.leafHulls[index]) : 0.0f;
}

// --- Line trace ---

struct LineWalk {
    const UModel& model;
    const ActorFrame* frame;
    uint8_t mask;
    bool ignoreStartSolid;
    Vec3 hit;
    int32_t hitNode = -1;
    // Set at the first empty leaf and kept across pieces. This works only because pieces are
    // walked from start to end.
    bool beenInEmpty = false;
    int64_t budget;

    // A stretch of the segment with the subtree to walk it through, the outside flag on entry, and
    // the node whose plane it crossed to begin.
    struct Piece {
        int32_t node;
        Vec3 start;
        Vec3 end;
        bool outside;
        int32_t lastNode;
        int32_t depth;
    };

    // Returns true on a hit (hit and hitNode set). The far sides of crossed
    // planes wait on an explicit stack, so damaged trees cannot exhaust the
    // call stack; they are walked in the order recursion would take.
    bool run(Piece first) {
        static std::vector<Piece> pending;
        pending.clear();
        pending.push_back(first);
        while (!pending.empty()) {
            // Copied before the pop because walkPath pushes onto the same vector.
            Piece piece = pending.back();
            pending.pop_back();
            if (walkPath(piece, pending)) return true;
        }
        return false;
    }

    bool walkPath(Piece p, std::vector<Piece>& pending) {
        // A leaf, the depth limit and a spent budget all end the loop alike, and the flag reached
        // so far decides the result.
        while (validNode(model, p.node) && p.depth < MaxBspDepth && budget-- > 0) {
            const BspNode& bsp = model.nodes[size_t(p.node)];
            PlaneD plane = planeForNode(model, frame, p.node);
            double dS = distance(plane, p.start);
            double dE = distance(plane, p.end);
            bool changes = bsp.vertexCount > 0 && (bsp.nodeFlags & mask) == 0;
            // The front is tried first, so a segment lying within 0.001 of the plane goes front
            // unsplit; dS = 0.0005 with dE = -0.0005 does so.
            if (dS > -0.001 && dE > -0.001) {
                if (changes) p.outside = true;
                p.node = bsp.front;
            } else if (dS < 0.001 && dE < 0.001) {
                if (changes) p.outside = false;
                p.node = bsp.back;
            } else {
                // Here the ends lie at least 0.001 off on opposite sides, so the divisor cannot be
                // zero. With dS = 3 and dE = -1 the cut is at 3/4 of the segment.
                Vec3 mid = p.start + (p.end - p.start) * (dS / (dS - dE));
                bool startFront = dS > 0.0;
                // The far part records this node as lastNode: if it begins in solid, its start is
                // the hit point and this plane gives the normal. It must be pushed before p is cut
                // down to the near part.
                pending.push_back({startFront ? bsp.back : bsp.front, mid, p.end,
                                   changes ? !startFront : p.outside, p.node, p.depth + 1});
                p.node = startFront ? bsp.front : bsp.back;
                p.end = mid;
                if (changes) p.outside = startFront;
            }
            ++p.depth;
        }
        if (p.outside) {
            beenInEmpty = true;
            return false;
        }
        // With ignoreStartSolid, solid met before any empty leaf is passed over and the next piece
        // is tried, so a line may leave the solid it starts in.
        if (!beenInEmpty && ignoreStartSolid) return false;
        hit = p.start;
        hitNode = p.lastNode;
        return true;
    }
};

bool lineTrace(const UModel& model, const ActorFrame* frame, const Vector& startF, const Vector& endF,
               float& time, Vector& normal, int32_t& node, uint8_t options) {
    // Option bits other than 0x10 join the pass-through mask, so a caller can make nodes with
    // further flags transparent.
    LineWalk walk{model,
                  frame,
                  uint8_t(PassThroughMask | (options & ~IgnoreStartSolid)),
                  (options & IgnoreStartSolid) != 0,
                  {},
                  -1,
                  false,
                  visitBudget(model)};
    Vec3 start = toD(startF), end = toD(endF);
    // A miss leaves time, normal and node untouched. The first piece names node 0, so a trace that
    // starts in solid reports the root's plane.
    if (!walk.run({0, start, end, model.outside != 0, 0, 0})) return false;
    Vec3 delta = end - start;
    double lengthSq = dot(delta, delta);
    double t = 0.0;
    // A zero-length trace starting in solid is hit at once.
    if (lengthSq > 0.0) {
        double length = std::sqrt(lengthSq);
        // Projects the hit onto the line and stops half a unit short: a hit 40 units along a
        // 100-unit line gives 0.4 - 0.005 = 0.395. Hits within half a unit of the start clamp to 0
        // below.
        t = dot(walk.hit - start, delta) / lengthSq - 0.5 / length;
    }
    time = float(std::clamp(t, 0.0, 1.0));
    PlaneD plane = planeForNode(model, frame, walk.hitNode);
    normal = {float(plane.x), float(plane.y), float(plane.z)};
    node = walk.hitNode;
    return true;
}

// --- Swept box ---

struct BoxSweep {
    const UModel& model;
    const ActorFrame* frame;
    Vec3 start, end, extent;
    // Entry time of the nearest hull so far. It starts beyond the move's end at 1 because boxSweep
    // pulls the time back before judging it.
    double bestTime = 2.0;
    Vec3 resultNormal;
    int32_t resultNode = -1;
    bool hit = false;
    std::vector<PlaneD> planes;
    // Runs parallel to planes, as does signMasks, which keeps two sign bits per axis of each
    // normal.
    std::vector<int32_t> planeNodes;
    std::vector<uint8_t> signMasks;
    int64_t budget;
    // The hull under test.
    double entryTime = 0.0, exitTime = 0.0;
    Vec3 candidateNormal;
    int32_t candidateNode = -1;

    // Returns false when the hull is done (cannot be touched).
    bool clip(const PlaneD& p, int32_t node) {
        // The box's reach along the normal. Moving the plane out by r lets the box be treated as
        // its centre point.
        double r = std::abs(p.x * extent.x) + std::abs(p.y * extent.y) + std::abs(p.z * extent.z);
        double dS = distance(p, start);
        double dE = distance(p, end);
        double numerator = dS - r;
        // A box already touching the plane, with its centre in front and moving inward, enters at
        // time 0 and not earlier: r = 10, dS = 4, dE = -6 would otherwise give -0.6.
        if (dS > dE && dS >= 0.0 && dS < r) numerator = 0.0;
        double denominator = dS - dE;
        // Moving outward, so the plane limits when the hull is left: dS = -5, dE = 15, r = 10
        // gives -15 / -20 = 0.75.
        if (denominator < -1e-5) {
            exitTime = std::min(exitTime, numerator / denominator);
        } else if (denominator > 1e-5) {
            double t = numerator / denominator;
            // The hull is entered only once the last of its planes is passed, so the latest entry
            // supplies time and normal.
            if (t > entryTime) {
                entryTime = t;
                candidateNode = node;
                candidateNormal = {p.x, p.y, p.z};
            }
        } else if (dS > r && dE > r) {
            return false;
        }
        return exitTime > entryTime;
    }

    // Face planes alone would make the box catch on empty space beside slanted edges. For pairs of
    // hull planes this adds a plane through their shared edge and parallel to a box axis, then
    // clips against it.
    bool clipEdgePlanes() {
        static const Vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        static const uint8_t axisMasks[3] = {3, 12, 48};
        for (size_t i = 1; i < planes.size(); ++i) {
            for (size_t j = 0; j < i; ++j) {
                Vec3 ni{planes[i].x, planes[i].y, planes[i].z};
                Vec3 nj{planes[j].x, planes[j].y, planes[j].z};
                for (int a = 0; a < 3; ++a) {
                    uint8_t mask = axisMasks[a];
                    // Only pairs whose normals point opposite ways along the axis qualify: one
                    // must set the axis's negative bit, the other its positive bit.
                    if ((uint8_t(signMasks[i] | signMasks[j]) & mask) != mask) continue;
                    // Compares the two normals with their part along the axis removed; they must
                    // still lean the same way.
                    if (dot(cross(axes[a], ni), cross(axes[a], nj)) <= 0.001) continue;
                    Vec3 e = cross(ni, nj);
                    double eSq = dot(e, e);
                    // Nearly parallel planes have no usable edge, and the division by eSq needs
                    // this lower bound.
                    if (eSq < 1e-6) continue;
                    // A point on both planes. Planes x = 2 and y = 3 give e = (0, 0, 1) and the
                    // point (2, 3, 0).
                    Vec3 point = (cross(nj, e) * planes[i].w + cross(e, ni) * planes[j].w) * (1.0 / eSq);
                    double eLength = std::sqrt(eSq);
                    Vec3 eUnit = eLength < 1e-12 ? Vec3{} : e * (1.0 / eLength);
                    Vec3 n = cross(axes[a], eUnit);
                    double nLength = std::sqrt(dot(n, n));
                    n = nLength < 1e-12 ? Vec3{} : n * (1.0 / nLength);
                    // Turns the new plane outward, to the side the hull's own plane faces.
                    if (dot(n, ni) < 0.0) n = n * -1.0;
                    if (!clip({n.x, n.y, n.z, dot(n, point)}, -1)) return false;
                }
            }
        }
        return true;
    }

    void sweepLeafHull(int32_t hullNode) {
        int32_t hull = model.nodes[size_t(hullNode)].collisionHull;
        if (hull < 0 || size_t(hull) >= model.leafHulls.size()) return;
        planes.clear();
        planeNodes.clear();
        signMasks.clear();
        size_t index = size_t(hull);
        // The plane list runs to the first negative entry; three minimum and three maximum bounds
        // follow it.
        for (; index < model.leafHulls.size() && model.leafHulls[index] >= 0; ++index) {
            // Goes on scanning past the cap without storing, because index must still reach the
            // list's end to find the bounds.
            if (planes.size() == MaxHullPlanes) continue;
            int32_t reference = model.leafHulls[index];
            int32_t node = reference & NodeIndexBits;
            // A hull naming a missing node is damaged: skip it whole.
            if (!validNode(model, node)) return;
            PlaneD p = hullPlane(model, frame, reference);
            planes.push_back(p);
            planeNodes.push_back(node);
            // A normal of (0.6, 0, -0.8) gives 2 + 16 = 18; a zero component sets neither bit of
            // its axis.
            uint8_t signs = uint8_t((p.x < 0   ? 1
                                     : p.x > 0 ? 2
                                               : 0) |
                                    (p.y < 0   ? 4
                                     : p.y > 0 ? 8
                                               : 0) |
                                    (p.z < 0   ? 16
                                     : p.z > 0 ? 32
                                               : 0));
            signMasks.push_back(signs);
        }
        // Bound values past the end of the array count as 0.
        double bounds[6];
        for (size_t k = 0; k < 6; ++k)
            bounds[k] = hullFloat(model, index + 1 + k);

        // An entry still at -1 after clipping means no plane was approached, so a box that does
        // not move never reports a hit.
        entryTime = -1.0;
        // Starting from the best time makes clip drop hulls that cannot be entered earlier than
        // the one already found.
        exitTime = bestTime;
        candidateNormal = {};
        candidateNode = -1;
        for (size_t k = 0; k < planes.size(); ++k)
            if (!clip(planes[k], planeNodes[k])) return;
        // The bounds are in model space, so they are used only when no frame moves the model. Each
        // face is pushed out by 0.1: a minimum X of 10 gives a plane at 9.9.
        if (!frame) {
            const PlaneD boxPlanes[6] = {
                {0, 0, -1, -(bounds[2] - 0.1)}, {0, 0, 1, bounds[5] + 0.1},
                {-1, 0, 0, -(bounds[0] - 0.1)}, {1, 0, 0, bounds[3] + 0.1},
                {0, -1, 0, -(bounds[1] - 0.1)}, {0, 1, 0, bounds[4] + 0.1},
            };
            for (const PlaneD& p : boxPlanes)
                if (!clip(p, -1)) return;
        }
        // Comes last because it is the costliest step and most useful after the other planes have
        // narrowed the times.
        if (!clipEdgePlanes()) return;
        // A hull already left by time 0 is refused. Once a hull entered at or before 0 is stored,
        // exitTime starts there and no later hull passes.
        if (entryTime > -1.0 && entryTime < exitTime && exitTime > 0.0) {
            hit = true;
            bestTime = entryTime;
            resultNormal = candidateNormal;
            // Bounds and edge planes carry node -1, so a hit on one reports the node that owns the
            // hull.
            resultNode = candidateNode == -1 ? hullNode : candidateNode;
        }
    }

    // Keeps the parent because a leaf has no node of its own: the hull to sweep hangs on the node
    // above it.
    struct Visit {
        int32_t node;
        int32_t parent;
        bool outside;
        int32_t depth;
    };

    // Second sides wait on an explicit stack (see LineWalk::run).
    void run(bool outside) {
        static std::vector<Visit> pending;
        pending.clear();
        pending.push_back({0, -1, outside, 0});
        while (!pending.empty()) {
            Visit visit = pending.back();
            pending.pop_back();
            sweepPath(visit, pending);
        }
    }

    void sweepPath(Visit v, std::vector<Visit>& pending) {
        while (true) {
            // Empty leaves need no test. In solid ones the parent's hull is swept.
            if (!validNode(model, v.node)) {
                if (!v.outside && v.parent >= 0) sweepLeafHull(v.parent);
                return;
            }
            // A walk cut off here sweeps nothing, unlike a line walk, which still judges the flag
            // it holds.
            if (v.depth >= MaxBspDepth || budget-- <= 0) return;
            const BspNode& bsp = model.nodes[size_t(v.node)];
            PlaneD p = planeForNode(model, frame, v.node);
            double dS = distance(p, start);
            double dE = distance(p, end);
            // Widened by a tenth so that a box just short of a plane still visits both sides.
            double r = 1.1 * (std::abs(p.x * extent.x) + std::abs(p.y * extent.y) + std::abs(p.z * extent.z));
            // Sides in visiting order: 1 front, 0 back, -1 none.
            int first, second = -1;
            // The start's side goes first, so near hulls lower bestTime early. With r = 11, a move
            // from 20 to 5 visits front then back, while 20 to 15 visits only the front.
            if (dS > r) {
                first = 1;
                if (dS >= dE && dE <= r) second = 0;
            } else if (dS >= -r) {
                // The box straddles the plane at the start, so both sides are needed; the side it
                // is moving away from goes first.
                first = dS >= dE ? 1 : 0;
                second = 1 - first;
            } else {
                first = 0;
                if (dS < dE && dE >= -r) second = 1;
            }
            bool changes = bsp.vertexCount > 0 && (bsp.nodeFlags & PassThroughMask) == 0;
            auto stateFor = [&](int side) { return changes ? side == 1 : v.outside; };
            auto childFor = [&](int side) { return side == 1 ? bsp.front : bsp.back; };
            // Must come before v is replaced, since the parent, depth and inherited flag are read
            // from it.
            if (second >= 0) pending.push_back({childFor(second), v.node, stateFor(second), v.depth + 1});
            v = {childFor(first), v.node, stateFor(first), v.depth + 1};
        }
    }
};

bool boxSweep(const UModel& model, const ActorFrame* frame, const Vector& startF, const Vector& endF,
              const Vector& extentF, float& time, Vector& normal, int32_t& node) {
    BoxSweep sweep{model, frame, toD(startF), toD(endF), toD(extentF), 2.0, {}, -1, false,
                   {},    {},    {},          0,         0.0,          0.0, {}, -1};
    // The initializer leaves the budget at 0, with which sweepPath would return at the root.
    sweep.budget = visitBudget(model);
    sweep.run(model.outside != 0);
    // Leaves the outputs untouched, whereas the later miss sets time to 1.
    if (!sweep.hit) return false;
    Vec3 delta = sweep.end - sweep.start;
    double length = std::sqrt(dot(delta, delta));
    // Backs off by 0.1 units or a tenth of the move, whichever is more. On a 10-unit move an entry
    // at 0.45 becomes 0.35, and one at 1.05 becomes 0.95 and still counts as a hit.
    double t = sweep.bestTime - std::max(0.1 / length, 0.1);
    if (t >= 1.0) {
        time = 1.0f;
        return false;
    }
    time = float(std::max(t, 0.0));
    normal = {float(sweep.resultNormal.x), float(sweep.resultNormal.y), float(sweep.resultNormal.z)};
    node = sweep.resultNode;
    return true;
}

// --- Box overlap ---

// `depth` counts the nodes visited on the path, this one included; the
// 4,096th stops the walk. Back sides wait on an explicit stack.
bool boxCheckWalk(const UModel& model, Vec3 c, Vec3 e) {
    struct Visit {
        int32_t node;
        int32_t depth;
    };
    static std::vector<Visit> pending;
    pending.clear();
    pending.push_back({0, 1});
    int64_t budget = visitBudget(model);
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        while (validNode(model, node) && depth < MaxBspDepth && budget-- > 0) {
            const BspNode& bsp = model.nodes[size_t(node)];
            Vector min, max;
            // The bounds reject most distant hulls before their planes are gathered. A hull is
            // tested at whichever node holds it, not only above leaves.
            if (bsp.collisionHull >= 0 && leafHullBounds(model, bsp.collisionHull, min, max) &&
                c.x + e.x >= min.X && c.x - e.x <= max.X && c.y + e.y >= min.Y && c.y - e.y <= max.Y &&
                c.z + e.z >= min.Z && c.z - e.z <= max.Z) {
                collectHullPlanes(model, bsp.collisionHull);
                bool separated = false;
                for (const PlaneD& p : sharedPlanes) {
                    double r = std::abs(p.x) * e.x + std::abs(p.y) * e.y + std::abs(p.z) * e.z;
                    // One plane with the whole box in front proves separation. If none is found
                    // the box counts as touching, as edge directions are not tried here.
                    if (distance(p, c) - r > 0.0) {
                        separated = true;
                        break;
                    }
                }
                if (!separated) return true;
            }
            // Uses the stored plane without a frame, so centre and extent must already be in model
            // space.
            PlaneD p{bsp.plane.X, bsp.plane.Y, bsp.plane.Z, bsp.plane.W};
            double dist = distance(p, c);
            double r = 1.1 * (e.x * std::abs(p.x) + e.y * std::abs(p.y) + e.z * std::abs(p.z));
            // Wholly in front, only the front child matters. A straddling box takes the front now
            // and leaves the back pending.
            if (dist - r > 0.0) {
                if (bsp.front < 0) break;
                node = bsp.front;
            } else if (dist + r < 0.0 || bsp.front < 0) {
                if (bsp.back < 0) break;
                node = bsp.back;
            } else {
                if (bsp.back >= 0) pending.push_back({bsp.back, depth + 1});
                node = bsp.front;
            }
            ++depth;
        }
    }
    return false;
}

} // namespace

ActorFrame makeActorFrame(const Vector& location, const Rotator& rotation, const Vector& scale,
                          const Vector& prePivot) {
    // A full turn is 65536 units, so 16384 is 90 degrees. The uint16_t casts below wrap other
    // values: -16384 becomes 49152, or 270 degrees.
    constexpr double toRadians = 2.0 * std::numbers::pi / 65536.0;
    double pitch = double(uint16_t(rotation.Pitch)) * toRadians;
    double yaw = double(uint16_t(rotation.Yaw)) * toRadians;
    double roll = double(uint16_t(rotation.Roll)) * toRadians;
    float sP = float(std::sin(pitch)), cP = float(std::cos(pitch));
    float sY = float(std::sin(yaw)), cY = float(std::cos(yaw));
    float sR = float(std::sin(roll)), cR = float(std::cos(roll));
    ActorFrame frame;
    frame.location = location;
    frame.xAxis = {cP * cY, cP * sY, sP};
    frame.yAxis = {sR * sP * cY - cR * sY, sR * sP * sY + cR * cY, -sR * cP};
    frame.zAxis = {-(cR * sP * cY + sR * sY), cY * sR - cR * sP * sY, cR * cP};
    // A scale with a zero component is not taken over, because frameToModel and planeForNode
    // divide by it.
    if (scale.X != 0.0f && scale.Y != 0.0f && scale.Z != 0.0f) frame.scale = scale;
    frame.prePivot = prePivot;
    return frame;
}

ActorFrame actorCoordinateFrame(const UObject* actor) {
    Vector scale{1.0f, 1.0f, 1.0f};
    const UClass* brush = actorClasses().brush;
    // Only brushes supply a scale; other actors keep 1 on each axis.
    if (actor && brush && actor->isA(brush)) scale = readField<Vector>(actor, offsets::Brush::MainScale);
    return makeActorFrame(readField<Vector>(actor, offsets::Actor::Location),
                          readField<Rotator>(actor, offsets::Actor::Rotation), scale,
                          readField<Vector>(actor, offsets::Actor::PrePivot));
}

// Order matters: subtract the pivot, scale, rotate, then move. Unrotated with pivot 1, scale 2 and
// location 10, a coordinate of 4 becomes 10 + 3 * 2 = 16.
Vector frameToWorld(const ActorFrame& f, const Vector& m) {
    float sx = (m.X - f.prePivot.X) * f.scale.X;
    float sy = (m.Y - f.prePivot.Y) * f.scale.Y;
    float sz = (m.Z - f.prePivot.Z) * f.scale.Z;
    return {f.location.X + f.xAxis.X * sx + f.yAxis.X * sy + f.zAxis.X * sz,
            f.location.Y + f.xAxis.Y * sx + f.yAxis.Y * sy + f.zAxis.Y * sz,
            f.location.Z + f.xAxis.Z * sx + f.yAxis.Z * sy + f.zAxis.Z * sz};
}

// Undoes frameToWorld in reverse order; dot products with the axes invert the rotation because
// they are perpendicular unit vectors. The 16 above returns as 6 / 2 + 1 = 4.
Vector frameToModel(const ActorFrame& f, const Vector& p) {
    float dx = p.X - f.location.X, dy = p.Y - f.location.Y, dz = p.Z - f.location.Z;
    return {(dx * f.xAxis.X + dy * f.xAxis.Y + dz * f.xAxis.Z) / f.scale.X + f.prePivot.X,
            (dx * f.yAxis.X + dy * f.yAxis.Y + dz * f.yAxis.Z) / f.scale.Y + f.prePivot.Y,
            (dx * f.zAxis.X + dy * f.zAxis.Y + dz * f.zAxis.Z) / f.scale.Z + f.prePivot.Z};
}

PlaneD planeForNode(const UModel& model, const ActorFrame* frame, int32_t node) {
    // The zero plane returned here puts every finite point at distance 0.
    if (!validNode(model, node)) return {};
    const Plane& stored = model.nodes[size_t(node)].plane;
    if (!frame) return {stored.X, stored.Y, stored.Z, stored.W};
    // Normals scale by the inverse, or they would stop being perpendicular to the stretched
    // surface. With scale (2, 1, 1), a normal along (1, 1, 0) turns to (0.5, 1, 0) before it is
    // made unit length.
    Vec3 scaled{double(stored.X) / frame->scale.X, double(stored.Y) / frame->scale.Y,
                double(stored.Z) / frame->scale.Z};
    Vec3 n = toD(frame->xAxis) * scaled.x + toD(frame->yAxis) * scaled.y + toD(frame->zAxis) * scaled.z;
    double lengthSq = dot(n, n);
    if (lengthSq < 1e-8) return {};
    n = n * (1.0 / std::sqrt(lengthSq));
    // Normal times W is a point on the stored plane when that normal has unit length; carried to
    // the world, it fixes the new W.
    Vec3 q = toD(frameToWorld(*frame, {stored.X * stored.W, stored.Y * stored.W, stored.Z * stored.W}));
    return {n.x, n.y, n.z, dot(n, q)};
}

// Tells whether the segment meets only empty leaves below the given node. It reads stored planes,
// so both points must be in model space, and outside is the flag that holds on arrival at that
// node.
bool lineClearNode(const UModel& model, int32_t node, bool outside, const Vector& start, const Vector& end) {
    // The points first and the flag last: a piece is copied whole as it goes
    // on and off the stack, and fields at odd offsets made those copies stall.
    struct Piece {
        Vector start;
        Vector end;
        int32_t node;
        int32_t depth;
        bool outside;
    };
    // The start-side pieces are walked first; the rest of each segment waits
    // on an explicit stack.
    static std::vector<Piece> pending;
    pending.clear();
    Piece p{start, end, node, 0, outside};
    int64_t budget = visitBudget(model);
    // Read once: the stores to the stack could otherwise be taken to change
    // the node list, which would then be read again at every node.
    const BspNode* const nodes = model.nodes.data();
    const size_t count = model.nodes.size();
    for (;;) {
        while (p.node >= 0 && size_t(p.node) < count && p.depth < MaxBspDepth && budget-- > 0) {
            const BspNode& bsp = nodes[p.node];
            const Plane& plane = bsp.plane;
            float dS = plane.X * p.start.X + plane.Y * p.start.Y + plane.Z * p.start.Z - plane.W;
            float dE = plane.X * p.end.X + plane.Y * p.end.Y + plane.Z * p.end.Z - plane.W;
            // Only flag 0x01 keeps the state here; vertexCount and the other pass-through bit are
            // not consulted.
            bool keeps = (bsp.nodeFlags & 0x01) != 0;
            bool state = keeps ? p.outside : dE >= 0.0f;
            // A branch, not a select: lines tested one after another mostly
            // leave a node by the same side, and a predicted branch starts the
            // next node's load before the distance is known. The empty asm
            // keeps the compiler from turning the branch into a select.
            int32_t next = bsp.front;
            if (dE < 0.0f) {
                next = bsp.back;
                asm volatile("");
            }
            if (std::signbit(dS) != std::signbit(dE)) {
                // Measured from the end, not the start: dS = 3 and dE = -1 give f = 0.25, a
                // quarter of the way back from the end.
                float f = dE / (dE - dS);
                Vector mid{p.end.X + (p.start.X - p.end.X) * f, p.end.Y + (p.start.Y - p.end.Y) * f,
                           p.end.Z + (p.start.Z - p.end.Z) * f};
                pending.push_back({mid, p.end, next, p.depth + 1, state});
                // The near part is turned round, running from the cut to the old start. Direction
                // does not matter, as only the leaves reached count.
                p = {mid, p.start, std::signbit(dS) ? bsp.back : bsp.front, p.depth + 1,
                     keeps ? p.outside : dS >= 0.0f};
                continue;
            }
            p.outside = state;
            p.node = next;
            ++p.depth;
        }
        // One solid leaf settles the answer; true needs the pending pieces to run out first.
        if (!p.outside) return false;
        if (pending.empty()) return true;
        p = pending.back();
        pending.pop_back();
    }
}

bool lineCheckModel(const UModel* model, const ActorFrame* frame, const Vector& start, const Vector& end,
                    const Vector& extent, float& time, Vector& normal, int32_t& node, uint8_t options) {
    if (!model || model->nodes.empty()) return false;
    // Only the line trace takes the options; a box sweep works with the fixed pass-through mask.
    if (extent.X == 0.0f && extent.Y == 0.0f && extent.Z == 0.0f)
        return lineTrace(*model, frame, start, end, time, normal, node, options);
    return boxSweep(*model, frame, start, end, extent, time, normal, node);
}

bool leafHullBounds(const UModel& model, int32_t hull, Vector& min, Vector& max) {
    const std::vector<int32_t>& hulls = model.leafHulls;
    if (hull < 0 || size_t(hull) >= hulls.size()) return false;
    size_t index = size_t(hull);
    // Checks the whole plane list first, so a hull that names a missing node has no bounds and
    // boxCheckWalk passes it by.
    for (; index < hulls.size() && hulls[index] >= 0; ++index)
        if (!validNode(model, hulls[index] & NodeIndexBits)) return false;
    // A list at 10 to 13 ends at 14, with the minimum at 15 to 17 and the maximum at 18 to 20. The
    // first test keeps the unsigned subtraction from wrapping.
    if (index >= hulls.size() || hulls.size() - index - 1 < 6) return false;
    min = {hullFloat(model, index + 1), hullFloat(model, index + 2), hullFloat(model, index + 3)};
    max = {hullFloat(model, index + 4), hullFloat(model, index + 5), hullFloat(model, index + 6)};
    return true;
}

void collectHullPlanes(const UModel& model, int32_t hull) {
    sharedPlanes.clear();
    sharedNodes.clear();
    if (hull < 0) return;
    for (size_t index = size_t(hull); index < model.leafHulls.size() && model.leafHulls[index] >= 0;
         ++index) {
        int32_t reference = model.leafHulls[index];
        int32_t node = reference & NodeIndexBits;
        // Drops just the missing node's plane, where sweepLeafHull gives up the whole hull.
        if (!validNode(model, node)) continue;
        sharedPlanes.push_back(hullPlane(model, nullptr, reference));
        sharedNodes.push_back(node);
    }
}

// The contents last until the next collectHullPlanes or boxCheck call; copy them to keep them
// longer.
const std::vector<PlaneD>& hullPlaneScratch() {
    return sharedPlanes;
}
const std::vector<int32_t>& hullNodeScratch() {
    return sharedNodes;
}

bool boxCheck(const UModel* model, const Vector& center, const Vector& extent) {
    if (!model || model->nodes.empty()) return false;
    return boxCheckWalk(*model, toD(center), toD(extent));
}

bool actorBrushBoxCheck(const UObject* actor, const Vector& point, const Vector& extent) {
    // The cast yields null for an empty reference or an object of another class, and the check
    // then reports no overlap.
    const UModel* model = dynamic_cast<const UModel*>(readField<UObject*>(actor, offsets::Actor::Brush));
    if (!model) return false;
    // Only the point is taken into model space; the extent is used as given, along the model's
    // axes.
    return boxCheck(model, frameToModel(actorCoordinateFrame(actor), point), extent);
}

} // namespace vc
