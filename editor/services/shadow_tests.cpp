/*
 * Works out which samples of a surface's light map each light reaches, by walking rays through a
 * private copy of the level's BSP tree. The constructor makes the copy, addMover filters mover
 * polygons down it and adds the pieces in open space as nodes, and lightSurface casts rays through
 * the result and appends light lists and bitmaps to the model it is given. Movers must therefore
 * be added before the surfaces they should shade. Filtering and rays share one rule: the front of
 * a solid face is open, its back is solid, and other nodes leave the state unchanged.
 */
#include "editor/services/shadow_tests.h"

#include "editor/geometry/brush_transform.h"
#include "editor/geometry/poly.h"
#include "engine/core/vector_ops.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace vc {

namespace {

using vector_ops::cross;
using vector_ops::dot;
using vector_ops::operator+;
using vector_ops::operator-;
using vector_ops::operator*;

// Node flags of the shadow model's own nodes.
constexpr uint8_t kNotSolid = 0x01, kMasked = 0x02, kInvisible = 0x04, kNew = 0x20;
// The polygon splits in two above this many vertices while it is filtered.
constexpr size_t kMostFilterVertices = 13;

// The mask names further node flags that keep a face from blocking. Ray flags use the same bits:
// the 4 that lightSurface passes is kInvisible, so faces flagged invisible cast no shadow.
bool solidFace(const BspNode& node, uint32_t mask) {
    return node.vertexCount != 0 && (node.nodeFlags & (mask | kNotSolid | kNew)) == 0;
}

float planeDistance(const Plane& plane, const Vector& p) {
    return plane.X * p.X + plane.Y * p.Y + plane.Z * p.Z - plane.W;
}

bool finite(const Vector& v) {
    return std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z);
}

thread_local uint64_t raysCast = 0;

// The deferred pieces of one segment query; most queries need a few.
struct Piece {
    int32_t node;
    bool outside;
    Vector from;
    Vector to;
};
// Last in, first out across two stores counted together by size_. With 33 pieces, pop lowers size_
// to 32 and takes the overflow's last; the next pop reads inline_[31]. Calling pop when empty
// would wrap size_ round.
class PieceStack {
public:
    bool empty() const { return size_ == 0; }
    void push(const Piece& piece) {
        if (size_ < inline_.size())
            inline_[size_] = piece;
        else
            overflow_.push_back(piece);
        ++size_;
    }
    Piece pop() {
        --size_;
        if (size_ < inline_.size()) return inline_[size_];
        Piece piece = overflow_.back();
        overflow_.pop_back();
        return piece;
    }

private:
    std::array<Piece, 32> inline_;
    std::vector<Piece> overflow_;
    size_t size_ = 0;
};

// In a damaged map a link may lead back up the tree or into a subtree
// already linked elsewhere; every ray and every filtered piece would then walk
// the whole node list before giving up, and pieces filtered round a loop
// multiply. The shadow model keeps only the tree reached from the root: a
// link out of range or to a node reached already counts as none.
void cutLinksOutsideTheTree(std::vector<BspNode>& nodes) {
    if (nodes.empty()) return;
    std::vector<bool> reached(nodes.size(), false);
    std::vector<size_t> pending{0};
    reached[0] = true;
    while (!pending.empty()) {
        BspNode& node = nodes[pending.back()];
        pending.pop_back();
        for (int32_t* link : {&node.front, &node.back, &node.coplanar}) {
            if (*link < 0) continue;
            if (size_t(*link) >= nodes.size() || reached[size_t(*link)]) {
                *link = -1;
                continue;
            }
            // Marked when pushed, not when popped, so a node enters pending at most once and the
            // first link found to it is the one kept. Unreached nodes stay in the list, as
            // removing them would shift the indices.
            reached[size_t(*link)] = true;
            pending.push_back(size_t(*link));
        }
    }
}

} // namespace

// Radius byte 0 still gives 25 units, 7 gives 200 and 255 gives 6400.
float lightReach(const UObject* light) {
    return (float(readField<uint8_t>(light, offsets::Actor::LightRadius)) + 1.0f) * 25.0f;
}

uint8_t moverNodeFlags(uint32_t polyFlags) {
    uint8_t flags = 0;
    if (polyFlags & PolyFlag::NotSolid) flags |= kNotSolid;
    if (polyFlags & PolyFlag::Masked) flags |= kMasked;
    if (polyFlags & (PolyFlag::Invisible | PolyFlag::ZonePortal)) flags |= kInvisible;
    return flags;
}

// Links are cut and movers added in this copy alone. Level indices stay valid in it, because
// addMover only appends.
LightBuild::LightBuild(const UModel& level) {
    model.vectors = level.vectors;
    model.points = level.points;
    model.nodes = level.nodes;
    model.surfaces = level.surfaces;
    model.vertexPool = level.vertexPool;
    model.outside = level.outside;
    cutLinksOutsideTheTree(model.nodes);
}

// Each polygon gets a surface and a moverSurfaces record whether or not the mover occludes; it is
// filtered into nodes only with occlude, a tree to enter and at least three vertices. The loop
// ends with the shorter polygon list, as one index reads both.
void LightBuild::addMover(UObject* mover, bool occlude) {
    const UModel* brush = mover ? geometry::brushModel(mover) : nullptr;
    if (!brush) return;
    const std::vector<Poly> world = brushWorldPolys(mover);
    const uint32_t special = readBoolField(mover, offsets::Actor::bSpecialLit) ? PolyFlag::SpecialLit : 0;
    for (size_t i = 0; i < world.size() && i < brush->polys->polys.size(); ++i) {
        const Poly& copy = world[i];
        BspSurf surface;
        surface.texture = copy.texture;
        surface.polyFlags = (copy.polyFlags & PolyFlag::SurfaceMask) | special;
        surface.base = int32_t(model.points.size());
        model.points.push_back(copy.base);
        surface.normal = int32_t(model.vectors.size());
        model.vectors.push_back(copy.normal);
        surface.textureU = int32_t(model.vectors.size());
        model.vectors.push_back(copy.textureU);
        surface.textureV = int32_t(model.vectors.size());
        model.vectors.push_back(copy.textureV);
        surface.lightMap = brush->polys->polys[i].brushPoly;
        surface.brushPoly = int32_t(i);
        surface.panU = copy.panU;
        surface.panV = copy.panV;
        surface.actor = mover;
        const int32_t index = int32_t(model.surfaces.size());
        model.surfaces.push_back(surface);
        moverSurfaces.push_back({mover, int32_t(i), index});
        if (occlude && !model.nodes.empty() && copy.vertices.size() > 2) {
            // filterPoly and addNode read these two members, so they must be set for this polygon
            // first.
            currentNormal = copy.normal;
            currentSurf = index;
            filterPoly(0, -1, copy, true);
        }
    }
    // Only now does this mover begin to block. Had its nodes counted as solid during the loop, a
    // cube's second face, lying behind its first, would have been taken for buried and dropped.
    // From here on they stop rays and pieces of later movers.
    for (BspNode& node : model.nodes)
        node.nodeFlags &= uint8_t(~kNew);
}

// A fragment carries its own open or solid state from node to node. Where the child it needs is
// missing it has reached a leaf: it is added there if the state is open and dropped otherwise. A
// fragment that runs into a step limit is dropped too.
void LightBuild::filterPoly(int32_t iNode, int32_t iCoplanar, const Poly& poly, bool outside) {
    // One fragment on its way down. A fragment split off is filtered to the
    // end before the one it came from goes on, as the recursion would.
    struct Fragment {
        Poly poly;
        int32_t node;
        int32_t coplanar;
        bool outside;
        // Resumes on the back side of `node` (the front part went first).
        bool atBack;
        size_t steps;
    };
    // A damaged tree that links back up must still end: each fragment's path
    // is bounded by the node count, the whole call by 64 times the count it
    // started with (not the growing one: each piece added would extend it).
    const size_t totalLimit = (model.nodes.size() + 1) * 64;
    size_t total = 0;
    auto valid = [&](int32_t i) { return i >= 0 && size_t(i) < model.nodes.size(); };
    std::vector<Fragment> work;
    work.push_back({poly, iNode, iCoplanar, outside, false, 0});
    while (!work.empty()) {
        Fragment f = std::move(work.back());
        work.pop_back();
        for (;;) {
            if (!valid(f.node)) break;
            if (!f.atBack) {
                if (++f.steps > model.nodes.size() || ++total > totalLimit) break;
                const size_t n = f.poly.vertices.size();
                if (n > kMostFilterVertices) {
                    // Cuts between vertex 0 and vertex h. With 14 vertices h is 7: the second half
                    // takes 7 to 13 and then 0, the first takes 0 to 7, so both have 8 and keep
                    // the winding. Both enter this node again, hence the step given back to each.
                    const size_t h = n / 2;
                    Poly second = f.poly;
                    second.vertices.assign(f.poly.vertices.begin() + std::ptrdiff_t(h), f.poly.vertices.end());
                    second.vertices.push_back(f.poly.vertices[0]);
                    f.poly.vertices.resize(h + 1);
                    // The cut half goes on from this node once the other is done.
                    work.push_back({std::move(f.poly), f.node, f.coplanar, f.outside, false, f.steps - 1});
                    f.poly = std::move(second);
                    --f.steps;
                    continue;
                }
            }
            // addNode can move the node list, so this reference holds only until that call; after
            // each one the code leaves the loop or fetches the node anew.
            const BspNode& node = model.nodes[size_t(f.node)];
            int side = geometry::Back;
            Poly front, back;
            if (!f.atBack) {
                // The plane of the node's polygon, from its surface; a node
                // without polygon (a bare split plane) has only its own.
                Plane plane = node.plane;
                Vector normal{plane.X, plane.Y, plane.Z};
                if (node.vertexCount != 0) {
                    const int32_t s = node.surface;
                    if (s < 0 || size_t(s) >= model.surfaces.size()) break;
                    const BspSurf& surface = model.surfaces[size_t(s)];
                    if (surface.normal < 0 || size_t(surface.normal) >= model.vectors.size() || surface.base < 0 ||
                        size_t(surface.base) >= model.points.size())
                        break;
                    normal = model.vectors[size_t(surface.normal)];
                    plane = {normal.X, normal.Y, normal.Z, dot(model.points[size_t(surface.base)], normal)};
                }
                side = geometry::classify(f.poly, plane, &front, &back);
                if (side == geometry::Coplanar) {
                    // A fragment in the node's plane goes down the front side. If it faces the
                    // same way it also remembers the node, so that addNode hangs it on that
                    // coplanar chain and not below the parent; a later match replaces an earlier
                    // one.
                    if (dot(normal, currentNormal) >= 0.0f) f.coplanar = f.node;
                    side = geometry::Front;
                }
            }
            const bool solid = solidFace(node, 0);
            const int32_t frontChild = node.front, backChild = node.back;
            if (side == geometry::Front) {
                if (!f.outside) f.outside = solid;
                if (valid(frontChild)) {
                    f.node = frontChild;
                    continue;
                }
                if (f.outside) addNode(f.node, f.coplanar, 1, f.poly);
                break;
            }
            if (side == geometry::Spanning) {
                const bool frontOutside = f.outside || solid;
                // The back part keeps the state from before the front side changed it, and atBack
                // spares it a second count and classification at this node.
                Fragment backPart{std::move(back), f.node, f.coplanar, f.outside, true, f.steps};
                if (valid(frontChild)) {
                    work.push_back(std::move(backPart));
                    f = {std::move(front), frontChild, f.coplanar, frontOutside, false, f.steps};
                    continue;
                }
                if (frontOutside) addNode(f.node, f.coplanar, 1, front);
                f = std::move(backPart);
                continue;
            }
            // The back side, also where a split's back part resumes.
            f.atBack = false;
            if (f.outside) f.outside = !solid;
            if (valid(backChild)) {
                f.node = backChild;
                continue;
            }
            if (f.outside) addNode(f.node, f.coplanar, 0, f.poly);
            break;
        }
    }
}

// Links the new node to the end of iCoplanar's chain if that index is valid, otherwise as the
// parent's front child for side 1 or back child for side 0. filterPoly passes only a side without
// a child, so no subtree is overwritten.
void LightBuild::addNode(int32_t iParent, int32_t iCoplanar, int side, const Poly& poly) {
    std::vector<BspNode>& nodes = model.nodes;
    auto valid = [&](int32_t i) { return i >= 0 && size_t(i) < nodes.size(); };
    if (!valid(iParent)) return;
    const bool chained = valid(iCoplanar);
    int32_t last = iCoplanar;
    if (chained) {
        size_t steps = 0;
        while (valid(nodes[size_t(last)].coplanar)) {
            last = nodes[size_t(last)].coplanar;
            // More steps than nodes mean the chain loops. Nothing has been changed yet, so the
            // model stays as it was.
            if (++steps > nodes.size()) return;
        }
    }
    const size_t s = side == 0 ? 0 : 1;
    BspNode node;
    const BspNode& parent = nodes[size_t(iParent)];
    // A piece added directly at the node it is coplanar with takes both sides' zones and leaves
    // from the chain's end, swapped if it faces the other way: zones 2 and 5 become 5 and 2.
    // Otherwise it lies within one leaf, and both sides get the parent's values for that side.
    if (chained && iCoplanar == iParent) {
        const BspNode& end = nodes[size_t(last)];
        const bool against = dot(poly.normal, Vector{end.plane.X, end.plane.Y, end.plane.Z}) < 0.0f;
        for (size_t i = 0; i < 2; ++i) {
            node.zone[i] = end.zone[against ? 1 - i : i];
            node.leaf[i] = end.leaf[against ? 1 - i : i];
        }
    } else {
        node.zone[0] = node.zone[1] = parent.zone[s];
        node.leaf[0] = node.leaf[1] = parent.leaf[s];
    }
    node.zoneMask = chained ? nodes[size_t(last)].zoneMask : parent.zoneMask;
    nodes[size_t(chained ? iCoplanar : iParent)].zoneMask |=
        (uint64_t(1) << (node.zone[0] % 64)) | (uint64_t(1) << (node.zone[1] % 64));
    node.plane = {poly.normal.X, poly.normal.Y, poly.normal.Z, dot(poly.base, poly.normal)};
    node.nodeFlags = uint8_t(moverNodeFlags(poly.polyFlags) | kNew);
    node.firstVertex = int32_t(model.vertexPool.size());
    node.surface = currentSurf;
    node.back = node.front = node.coplanar = node.collisionHull = node.renderBound = -1;
    const size_t count = std::min<size_t>(poly.vertices.size(), 255);
    node.vertexCount = uint8_t(count);
    for (size_t i = 0; i < count; ++i) {
        model.vertexPool.push_back({int32_t(model.points.size()), -1});
        model.points.push_back(poly.vertices[i]);
    }
    // The append may move the list, so the links below go through indices, not the references
    // taken above.
    const int32_t index = int32_t(nodes.size());
    nodes.push_back(node);
    if (chained)
        nodes[size_t(last)].coplanar = index;
    else if (s == 1)
        nodes[size_t(iParent)].front = index;
    else
        nodes[size_t(iParent)].back = index;
}

namespace services {

// Walks the segment from the sample (to) back to the light (from). A piece in open space is clear;
// one in solid blocks the ray, unless kSampleInSolidClear is set and no open piece has been met
// yet. The sample's side must therefore be finished first, or reachedEmpty would be set too early.
bool shadowRayClear(const UModel& model, ShadowRay& query, int32_t iNode, bool outside, uint32_t flags,
                    const Vector& from, const Vector& to) {
    const uint32_t mask = flags & ~kSampleInSolidClear;
    const BspNode* nodes = model.nodes.data();
    const size_t count = model.nodes.size();
    size_t steps = 0;
    PieceStack later;
    Piece at{iNode, outside, from, to};
    for (;;) {
        // Down to a leaf; a child index outside the list counts as none.
        while (at.node >= 0 && size_t(at.node) < count) {
            // In a tree a ray enters each node at most once, so more steps than nodes mean a loop;
            // the ray then counts as blocked.
            if (++steps > count) return false;
            const BspNode& node = nodes[at.node];
            const float dT = planeDistance(node.plane, at.to), dF = planeDistance(node.plane, at.from);
            const bool solid = solidFace(node, mask);
            // A segment lying in the plane passes this test and goes to the front. When both tests
            // fail, one end is at least 0.001 in front and the other as far behind, so dF - dT
            // below is not zero.
            if (dT > -0.001f && dF > -0.001f) {
                if (!at.outside) at.outside = solid;
                at.node = node.front;
            } else if (dT < 0.001f && dF < 0.001f) {
                if (at.outside) at.outside = !solid;
                at.node = node.back;
            } else {
                // Where the segment meets the plane: with dT 2 and dF -6 the factor is 2 / -8 =
                // -0.25, a quarter of the way from the sample to the light.
                const Vector middle = at.to + (at.to - at.from) * (dT / (dF - dT));
                const bool frontState = at.outside || solid, backState = at.outside && !solid;
                // The sample's side first; the light's side waits.
                if (dT > 0.0f) {
                    later.push({node.back, backState, at.from, middle});
                    at = {node.front, frontState, middle, at.to};
                } else {
                    later.push({node.front, frontState, at.from, middle});
                    at = {node.back, backState, middle, at.to};
                }
            }
        }
        bool clear;
        if (at.outside) {
            query.reachedEmpty = true;
            clear = true;
        } else {
            clear = !query.reachedEmpty && (flags & kSampleInSolidClear) != 0;
        }
        if (!clear) return false;
        if (later.empty()) return true;
        at = later.pop();
    }
}

// Each ray gets a query of its own, since reachedEmpty must not carry over from the ray before.
bool castShadowRay(const UModel& model, uint32_t flags, const Vector& from, const Vector& to) {
    ++raysCast;
    ShadowRay query;
    return shadowRayClear(model, query, 0, model.outside != 0, flags, from, to);
}

uint64_t shadowRaysCast() {
    return raysCast;
}

} // namespace services

// A light with at least one lit sample appends itself to model.lights and one bitmap to
// model.lightBits, in the same order. A 10 by 6 entry takes 2 bytes a row and 12 a light, so the
// second light's bits start at dataOffset + 12. The closing null is written even when no grid
// could be built.
void lightSurface(const LightBuild& build, UModel& model, LightMapEntry& entry, uint32_t polyFlags,
                  const std::vector<UObject*>& lights, const Vector& base, const Vector& normal,
                  const Vector& axisU, const Vector& axisV) {
    entry.dataOffset = int32_t(model.lightBits.size());
    entry.lightActors = int32_t(model.lights.size());
    const int32_t samplesU = entry.uSize, samplesV = entry.vSize;
    // In-plane inverse axes: base + s * columnU + t * columnV lies in the
    // plane at texture coordinates (s, t).
    const float d = dot(axisU, cross(axisV, normal));
    Vector columnU{}, columnV{}, start{}, stepU{}, stepV{};
    uint32_t rayFlags = 4;
    bool usable = samplesU >= 2 && samplesU <= 256 && samplesV >= 2 && samplesV <= 256 && d != 0.0f &&
                  std::isfinite(d);
    if (usable) {
        // With normal (0, 0, 1), axisU (2, 0, 0) and axisV (0, 4, 0), d is 8 and columnU is (0.5,
        // 0, 0): a step along it adds 1 to U and nothing to V.
        columnU = cross(axisV, normal) * (1.0f / d);
        columnV = cross(normal, axisU) * (1.0f / d);
        // The grid floats four normal lengths in front of the plane, so rays from lights farther
        // out end before they meet the surface itself.
        start = base + normal * 4.0f + columnU * entry.pan.X + columnV * entry.pan.Y;
        float su = entry.uScale, sv = entry.vScale;
        if (polyFlags & PolyFlag::BrightCorners) {
            // Draws the grid in by a quarter unit at each end. With 5 samples and a scale of 32
            // the step becomes 31.875, and the samples run from 0.25 to 127.75 instead of 0 to
            // 128. The divisor is at least 1, as usable demands two samples.
            su = entry.uScale - 0.5f / float(samplesU - 1);
            sv = entry.vScale - 0.5f / float(samplesV - 1);
            start = start + (columnU + columnV) * 0.25f;
            rayFlags = 4 | services::kSampleInSolidClear;
        }
        stepU = columnU * su;
        stepV = columnV * sv;
        // The far corner too, so that every sample of the grid is finite.
        const Vector far = start + stepU * float(samplesU - 1) + stepV * float(samplesV - 1);
        usable = finite(columnU) && finite(columnV) && finite(start) && finite(stepU) && finite(stepV) &&
                 finite(far);
    }
    if (usable) {
        const size_t rowBytes = size_t(samplesU + 7) / 8;
        std::vector<uint8_t> bitmap(rowBytes * size_t(samplesV), 0);
        const bool noNodes = build.model.nodes.empty();
        for (UObject* light : lights) {
            const float reach = lightReach(light);
            const float reach2 = reach * reach;
            const Vector p = readField<Vector>(light, offsets::Actor::Location);
            bool anyLit = false;
            Vector rowStart = start;
            for (int32_t v = 0; v < samplesV; ++v) {
                Vector point = rowStart;
                uint8_t* row = bitmap.data() + size_t(v) * rowBytes;
                for (size_t byte = 0; byte < rowBytes; ++byte) {
                    uint8_t bits = 0;
                    bool last = false;
                    const int32_t first = int32_t(byte * 8);
                    const int32_t end = std::min(first + 8, samplesU);
                    for (int32_t u = first; u < end; ++u) {
                        const Vector to = point - p;
                        if (dot(to, to) < reach2) {
                            const bool lit = noNodes || services::castShadowRay(build.model, rayFlags, p, point);
                            if (lit) {
                                // The lowest bit comes first: in a row of 10, sample 9 is bit 1 of
                                // the second byte, and if lit it also sets bits 2 to 7 below.
                                bits = uint8_t(bits | (1u << (u - first)));
                                anyLit = true;
                            }
                            last = lit;
                        }
                        point = point + stepU;
                    }
                    // A row ending inside the byte fills the rest like its last sample.
                    if (end - first < 8 && last) bits = uint8_t(bits | (0xffu << (end - first)));
                    row[byte] = bits;
                }
                rowStart = rowStart + stepV;
            }
            if (anyLit) {
                model.lights.push_back(light);
                model.lightBits.insert(model.lightBits.end(), bitmap.begin(), bitmap.end());
            }
        }
    }
    model.lights.push_back(nullptr);
}

} // namespace vc
