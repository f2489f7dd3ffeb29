/*
 * Collects overlay geometry from actors, BSP nodes and reach specs as world segments, and leaves
 * projection to drawSegment or orthoToScreen. Actor data is read by property offset, so a brush
 * offset has meaning only on a brush actor, and the class is tested or taken for granted before
 * such a read. Building a brush wireframe can load its model and polygon list, work that
 * BrushPolygonCache spares for unselected actors after the first lookup. Level edges and surface
 * outlines share forEachNodeEdge, but only the level edges are freed of duplicates.
 */
#include "editor/app/viewport_overlays.h"

#include "engine/core/class.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/core/vector_ops.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_set>

namespace vc::editor {
namespace {

using vector_ops::operator+;
using vector_ops::operator-;

Vector times(const Vector& a, const Vector& b) {
    return {a.X * b.X, a.Y * b.Y, a.Z * b.Z};
}

// Matches the exact class, unlike isAName, which also accepts subclasses such as Mover for Brush.
bool classNamed(const UObject* actor, const char* name) {
    return actor && actor->objectClass && actor->objectClass->name == Name(name);
}

Vector location(const UObject* actor) {
    return readField<Vector>(actor, offsets::Actor::Location);
}

// The scale vector of a Scale property; the identity for actors that are no
// brushes, whose block holds something else at that offset.
Vector scaleVector(const UObject* actor, int64_t offset) {
    if (!actor->isAName(Name("Brush"))) return {1, 1, 1};
    return readField<Vector>(actor, offset);
}

// Calls edge(i, j) with the point indices of each edge of the node polygon,
// closing from the last vertex to the first, skipping the edges whose pool
// entries or points leave their arrays.
template <typename Edge> void forEachNodeEdge(const UModel& model, const BspNode& node, Edge&& edge) {
    const int64_t n = node.vertexCount, first = node.firstVertex;
    const int64_t pool = int64_t(model.vertexPool.size()), points = int64_t(model.points.size());
    for (int64_t a = 0; a < n; ++a) {
        // The remainder closes the polygon: with four vertices, a = 3 pairs with vertex 0. The
        // 64-bit sums keep a large firstVertex from overflowing before the range tests.
        const int64_t ka = first + a, kb = first + (a + 1) % n;
        if (ka < 0 || kb < 0 || ka >= pool || kb >= pool) continue;
        const int32_t i = model.vertexPool[size_t(ka)].point, j = model.vertexPool[size_t(kb)].point;
        // Callers index the points array and build keys from i and j without checks of their own,
        // so negative or too large values must stop here.
        if (i < 0 || j < 0 || i >= points || j >= points) continue;
        edge(i, j);
    }
}

} // namespace

bool isBrushActor(const UObject* actor) {
    // The class is tested before the property is read, since another class may hold something else
    // at that offset.
    return actor && actor->isAName(Name("Brush")) && readField<UObject*>(actor, offsets::Actor::Brush) != nullptr;
}

UObject* findBuilderBrush(const std::vector<UObject*>& actors) {
    UObject* firstBrush = nullptr;
    for (UObject* actor : actors) {
        if (!classNamed(actor, "Brush")) continue;
        // Ends the search at once, even if an earlier brush was already noted as the fallback.
        if (readField<uint8_t>(actor, offsets::Brush::CsgOper) == 0) return actor;
        if (!firstBrush) firstBrush = actor;
    }
    return firstBrush;
}

LineColour brushColor(const UObject* actor, const UObject* builderBrush) {
    // The order decides: a mover keeps its colour whatever its CsgOper, and the builder brush is
    // recognised before its CsgOper is looked at.
    if (actor->isAName(Name("Mover"))) return kMoverColour;
    if (actor == builderBrush) return kBuilderBrushColour;
    if (readField<uint8_t>(actor, offsets::Brush::CsgOper) == 2) return kSubtractiveColour;
    return kBrushColour;
}

std::vector<Segment> brushWorldPolygons(const UObject* actor) {
    if (!actor) return {};
    // The cast gives null both for an unset property and for an object that is no model.
    auto* model = dynamic_cast<UModel*>(readField<UObject*>(actor, offsets::Actor::Brush));
    if (!model) return {};
    // The model's load is flushed before its polys pointer is tested, and the polygon list gets
    // the same treatment before its polygons are read.
    objects::ensureLoaded(model);
    objects::flushLoadQueue();
    if (!model->polys) return {};
    objects::ensureLoaded(model->polys);
    objects::flushLoadQueue();

    const Vector prePivot = readField<Vector>(actor, offsets::Actor::PrePivot);
    const Vector mainScale = scaleVector(actor, offsets::Brush::MainScale);
    const Vector postScale = scaleVector(actor, offsets::Brush::PostScale);
    const Vector at = location(actor);
    const RotatorAxes axes = rotatorAxes(readField<Rotator>(actor, offsets::Actor::Rotation));
    auto toWorld = [&](const Vector& v) {
        // The order matters, because uneven scaling and rotation do not commute: pivot, main
        // scale, rotation, post scale, then location. Without rotation or post scale, x = 10 with
        // pivot 2, main scale 2 and location 100 becomes 8, then 16, then 116.
        return times(rotateLocal(axes, times(v - prePivot, mainScale)), postScale) + at;
    };

    std::vector<Segment> segments;
    std::vector<Vector> world;
    for (const Poly& poly : model->polys->polys) {
        world.clear();
        for (const Vector& v : poly.vertices)
            world.push_back(toWorld(v));
        // The last vertex joins the first. A polygon without vertices never enters the loop, so
        // the remainder is not taken by zero.
        for (size_t i = 0; i < world.size(); ++i)
            segments.push_back({world[i], world[(i + 1) % world.size()]});
    }
    return segments;
}

// Entries are keyed by address, so an actor's entry must be dropped when the actor goes away or
// changes while unselected; otherwise its old lines come back, or pass to a new actor at that
// address. The returned reference survives later insertions, but not drop or clear, and a lookup
// of the selected actor replaces the list behind it.
const std::vector<Segment>& BrushPolygonCache::lookup(const UObject* actor, const UObject* selected) {
    auto found = entries_.find(actor);
    if (found == entries_.end())
        found = entries_.emplace(actor, brushWorldPolygons(actor)).first;
    else if (actor == selected)
        // The selected brush is being edited: never serve it stale.
        found->second = brushWorldPolygons(actor);
    return found->second;
}

std::vector<Segment> collectLevelEdges(const UModel* model) {
    std::vector<Segment> edges;
    if (!model) return edges;
    std::unordered_set<uint64_t> seen;
    seen.reserve(model->vertexPool.size());
    for (const BspNode& node : model->nodes)
        forEachNodeEdge(*model, node, [&](int32_t i, int32_t j) {
            // The smaller index goes in the upper half, so edges (7, 3) and (3, 7) share one key.
            // Both indices are known to be non-negative here, so no sign bits spill into the other
            // half. Points are compared by index: two entries at the same position remain
            // distinct.
            const uint64_t key = uint64_t(std::min(i, j)) << 32 | uint64_t(std::max(i, j));
            if (seen.insert(key).second)
                edges.push_back({model->points[size_t(i)], model->points[size_t(j)]});
        });
    return edges;
}

std::vector<Segment> selectedSurfaceSegments(const UModel* model, const std::set<int32_t>& surfaces) {
    std::vector<Segment> segments;
    if (!model || surfaces.empty()) return segments;
    for (const BspNode& node : model->nodes) {
        // Validity is tested last, as it walks the node's vertices; it makes an outline all or
        // nothing, whereas forEachNodeEdge alone would leave out single edges.
        if (node.vertexCount <= 2 || !surfaces.count(node.surface) || !nodeIndicesValid(*model, node)) continue;
        // Nodes split from one surface each give their full outline, so an edge between two of
        // them appears twice.
        forEachNodeEdge(*model, node, [&](int32_t i, int32_t j) {
            segments.push_back({model->points[size_t(i)], model->points[size_t(j)]});
        });
    }
    return segments;
}

std::vector<Segment> actorCylinderSegments(const UObject* actor) {
    const Vector at = location(actor);
    const float radius = std::max(8.0f, readField<float>(actor, offsets::Actor::CollisionRadius));
    const float half = std::max(8.0f, readField<float>(actor, offsets::Actor::CollisionHeight));
    constexpr int kSteps = 16;
    // One point more than there are steps, so that k + 1 is valid in the last step and closes the
    // circle.
    Vector top[kSteps + 1], bottom[kSteps + 1];
    for (int k = 0; k <= kSteps; ++k) {
        // Sixteen steps of pi / 8 make a full turn, so the 8 here has to change together with
        // kSteps.
        const float angle = float(k) * std::numbers::pi_v<float> / 8.0f;
        const float x = at.X + radius * std::cos(angle), y = at.Y + radius * std::sin(angle);
        top[k] = {x, y, at.Z + half};
        bottom[k] = {x, y, at.Z - half};
    }
    std::vector<Segment> segments;
    for (int k = 0; k < kSteps; ++k) {
        segments.push_back({top[k], top[k + 1]});
        segments.push_back({bottom[k], bottom[k + 1]});
        // True for k = 0, 4, 8 and 12, a quarter turn apart.
        if (k % 4 == 0) segments.push_back({top[k], bottom[k]});
    }
    return segments;
}

void drawSegments(LineSink& sink, const CameraView& view, const std::vector<Segment>& segments, LineColour colour,
                  float thickness) {
    for (const Segment& segment : segments)
        drawSegment(sink, view, segment.a, segment.b, colour, thickness);
}

void drawPathLinksOrtho(LineSink& sink, const std::vector<PathLink>& links, const OrthoView& view, ImVec2 corner,
                        ImVec2 size) {
    // A parallel projection has no near plane, so links reach the sink whole, even when they lie
    // outside the pane.
    for (const PathLink& link : links)
        sink.line(orthoToScreen(view, link.segment.a, corner, size), orthoToScreen(view, link.segment.b, corner, size),
                  link.wide ? kWideLinkColour : kNarrowLinkColour, 1.0f);
}

void drawPathLinksPerspective(LineSink& sink, const std::vector<PathLink>& links, const CameraView& view) {
    for (const PathLink& link : links)
        drawSegment(sink, view, link.segment.a, link.segment.b, link.wide ? kWideLinkColour : kNarrowLinkColour,
                    kPerspectiveThickness);
}

bool drawActorIcon(LineSink& sink, const UObject* actor, ImVec2 p, float zoom, bool selected,
                   const std::function<uint32_t(UTexture*)>& glTexture) {
    UTexture* texture = actorIconTexture(actor);
    // An empty glTexture would throw if called, so it counts as having no texture, the same as a
    // returned name of 0.
    const uint32_t name = texture && glTexture ? glTexture(texture) : 0;
    if (!name) return false;
    const float half = iconSize(texture, readField<float>(actor, offsets::Actor::DrawScale), zoom) / 2;
    sink.image(name, {p.x - half, p.y - half}, {p.x + half, p.y + half});
    // The frame lies one pixel outside the icon, so it does not cover the image.
    if (selected)
        sink.rect({p.x - half - 1, p.y - half - 1}, {p.x + half + 1, p.y + half + 1}, kSelectedColour, 1.0f);
    return true;
}

} // namespace vc::editor

namespace vc {

bool sizeCheck(const ReachSpec& spec) {
    // The limits themselves pass: radius 18 with height 39 is accepted, radius 17 is refused at
    // any height, and the flag bit refuses a link of any size.
    return spec.collisionRadius >= 18 && spec.collisionHeight >= 39 && (spec.moveFlags & 0x02) == 0;
}

std::vector<PathLink> pathLinks(const ULevel* level) {
    std::vector<PathLink> links;
    if (!level) return links;
    for (const ReachSpec& spec : level->reachSpecs) {
        // Both ends need their property data because Location is read from each just below.
        if (!spec.start || !spec.end || spec.pruned || !spec.start->values || !spec.end->values) continue;
        links.push_back({{readField<Vector>(spec.start, offsets::Actor::Location),
                          readField<Vector>(spec.end, offsets::Actor::Location)},
                         sizeCheck(spec)});
    }
    return links;
}

UTexture* actorIconTexture(const UObject* actor) {
    // An object of another type in the property counts as no icon.
    auto* texture = dynamic_cast<UTexture*>(readField<UObject*>(actor, offsets::Actor::Texture));
    if (!texture) return nullptr;
    const uint8_t drawType = readField<uint8_t>(actor, offsets::Actor::DrawType);
    // Draw types 0, 1 and 7 always show the icon, a mesh actor without a
    // mesh does too; the others show it only while hidden in the game.
    if (drawType == 0 || drawType == 1 || drawType == 7) return texture;
    if (drawType == 2 && !readField<UObject*>(actor, offsets::Actor::Mesh)) return texture;
    return readBoolField(actor, offsets::Actor::bHidden) ? texture : nullptr;
}

float iconSize(const UTexture* texture, float drawScale, float zoom) {
    // Only the width of the first mip counts, as the icon is drawn square. A width of 32 at scale
    // 1 and zoom 0.1 would be 3.2 pixels and is raised to 6, as is a texture without mips.
    const float width = texture && !texture->mips.empty() ? float(texture->mips[0].USize) : 0.0f;
    return std::max(6.0f, width * drawScale * zoom);
}

} // namespace vc
