/*
 * Sweeps boxes and points through the world and reports what they touch: the level's own geometry
 * first, then actors found through the collision hash. Both public line checks hand their work to
 * lineHits, which tests the level, shortens the segment to just past that hit, tests movers by
 * their brush model and other actors as upright cylinders, and sorts the result by time. Reported
 * times are fractions of the full start-to-end segment, even where an actor was tested against the
 * shortened one. For cylinders the box is folded into the target: radius and height grow by the
 * extent, and the box is then treated as a point.
 */
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/actor_classes.h"
#include "engine/world/actor_relations.h"
#include "engine/world/bsp_collision.h"
#include "engine/world/physics_vector.h"
#include "engine/world/world.h"

#include <algorithm>
#include <cmath>

namespace vc {

namespace {

using namespace physics_vector;

Vector lerp(const Vector& a, const Vector& b, float t) {
    return a + (b - a) * t;
}

// Skipped by every query: the source itself, the LevelInfo, the source's owners.
bool excluded(const UObject* actor, const UObject* source) {
    // Without a current world the LevelInfo test drops out, while the source and its owner chain
    // still count.
    const World* world = currentWorld();
    if (actor == source || (world && actor == world->levelInfo)) return true;
    return isInOwnerChain(source, actor);
}

// Decides for actors that are neither brushes nor pawns. The flags are tried in order and the
// first one set decides alone: with ProjTargets and Others both set, an actor that fails the
// ProjTargets test is refused, although Others by itself would accept it.
bool selectedOther(const UObject* actor, const UObject* source, uint32_t flags) {
    if (flags & TraceFlags::ProjTargets)
        return readBoolField(actor, offsets::Actor::bProjTarget) ||
               (readBoolField(actor, offsets::Actor::bBlockActors) &&
                readBoolField(actor, offsets::Actor::bBlockPlayers));
    if (flags & TraceFlags::Blockers) {
        // With a source the answer depends on the pair of actors; without one, either blocking
        // flag is enough.
        if (source) return blocksActor(source, actor);
        return readBoolField(actor, offsets::Actor::bBlockActors) ||
               readBoolField(actor, offsets::Actor::bBlockPlayers);
    }
    return (flags & TraceFlags::Others) != 0;
}

// The swept box against an upright cylinder of radius r and half height h
// around c, as a fraction of the segment s..e; false when it misses.
bool cylinderHit(const Vector& s, const Vector& e, const Vector& c, float r, float h, float& time,
                 Vector& normal) {
    // NaN fails every comparison below and would come out as a hit at time 0.
    for (float v : {s.X, s.Y, s.Z, e.X, e.Y, e.Z, c.X, c.Y, c.Z, r, h})
        if (std::isnan(v)) return false;
    // A segment with both ends beyond the same side of the cylinder's bounds cannot touch it, so
    // the divisions below are skipped.
    if ((s.X > c.X + r && e.X > c.X + r) || (s.X < c.X - r && e.X < c.X - r)) return false;
    if ((s.Y > c.Y + r && e.Y > c.Y + r) || (s.Y < c.Y - r && e.Y < c.Y - r)) return false;
    if ((s.Z > c.Z + h && e.Z > c.Z + h) || (s.Z < c.Z - h && e.Z < c.Z - h)) return false;

    const float top = c.Z + h;
    const float bottom = c.Z - h;
    // entry and exit bound the part of the segment that lies inside the shapes tested so far. The
    // caps narrow it first, then the round side, and a hit needs entry to stay below exit.
    float entry = 0.0f;
    float exit = 1.0f;
    normal = {};
    if (s.Z > top && e.Z < top) {
        const float t = (top - s.Z) / (e.Z - s.Z);
        if (t > 0.0f) {
            entry = t;
            normal = {0, 0, 1};
        }
    } else if (s.Z < top && e.Z > top) {
        // Leaving through a cap limits how long the segment stays inside, so it moves exit and
        // sets no normal.
        exit = std::min((top - s.Z) / (e.Z - s.Z), 1.0f);
    }
    if (s.Z < bottom && e.Z > bottom) {
        const float t = (bottom - s.Z) / (e.Z - s.Z);
        if (t > entry) {
            entry = t;
            normal = {0, 0, -1};
        }
    } else if (s.Z > bottom && e.Z < bottom) {
        exit = std::min(exit, (bottom - s.Z) / (e.Z - s.Z));
    }
    if (entry >= exit) return false;

    const float dx = s.X - c.X, dy = s.Y - c.Y;
    const float mx = e.X - s.X, my = e.Y - s.Y;
    // The round side is the quadratic a*t*t + b*t + cc = 0 in the XY plane. For s = (-100,0,0), e
    // = (100,0,0), an axis at the origin and r = 20: a = 40000, b = -40000, cc = 9600, root =
    // 8000, so t1 = 0.4 and t2 = 0.6. The normal is then (-1,0,0) and the reported time 0.399.
    const float a = mx * mx + my * my;
    const float along = dx * mx + dy * my;
    const float b = 2.0f * along;
    const float cc = dx * dx + dy * dy - r * r;
    const float disc = b * b - 4.0f * a * cc;
    // The limit is 1 and not 0, so a start barely outside the side counts as inside too. Moves
    // outward or along the side pass, which lets overlapping actors separate.
    if (cc < 1.0f && s.Z > bottom && s.Z < top) {
        // Starting inside: only a move towards the axis is stopped.
        if (along >= -0.1f) return false;
        const float d2 = dx * dx + dy * dy;
        normal = d2 < 1e-8f ? Vector{} : Vector{dx / std::sqrt(d2), dy / std::sqrt(d2), 0.0f};
        time = 0.0f;
        return true;
    }
    if (disc < 0.0f) return false;
    // A vertical move has no side crossing to solve for, and dividing by a would fail. It hits
    // through a cap, or not at all when it runs outside the radius.
    if (a < 1e-8f) {
        if (cc > 0.0f) return false;
    } else {
        const float root = std::sqrt(disc);
        const float t1 = (-b - root) / (2.0f * a);
        const float t2 = (root - b) / (2.0f * a);
        exit = std::min(t2, exit);
        if (t1 > entry) {
            entry = t1;
            const float nx = dx + mx * t1, ny = dy + my * t1;
            const float n2 = nx * nx + ny * ny;
            normal = n2 < 1e-8f ? Vector{} : Vector{nx / std::sqrt(n2), ny / std::sqrt(n2), 0.0f};
        } else {
            // The side was crossed no later than entry, so a cap's normal stays as it is. It is
            // zero when no cap was crossed either.
            normal = {0.0f, 0.0f, normal.Z};
        }
        // A cylinder behind the start has a negative t2, which pulls exit below entry and ends
        // here as a miss.
        if (entry >= exit) return false;
    }
    // The hit is reported a thousandth of the segment early, which is 1 unit on a 1000 unit trace.
    // The clamp keeps a hit near the start from going negative.
    time = std::clamp(entry - 0.001f, 0.0f, 1.0f);
    return true;
}

} // namespace

// An installed hook replaces the whole test. With no model the line is clear; with a model that
// has no nodes, its outside flag alone decides.
bool World::isLineClear(const Vector& start, const Vector& end) const {
    if (lineClearHook) return lineClearHook(start, end);
    const UModel* model = level ? level->model : nullptr;
    if (!model) return true;
    if (model->nodes.empty()) return model->outside != 0;
    return lineClearNode(*model, 0, model->outside != 0, start, end);
}

// Fills hit only when the level is struck; on a miss the caller's hit is left as it was. The hit
// is credited to levelInfo.
bool World::lineCheckLevel(TraceHit& hit, const Vector& start, const Vector& end, const Vector& extent,
                           uint8_t options) const {
    const UModel* model = level ? level->model : nullptr;
    if (!model) return false;
    float time = 1.0f;
    Vector normal{};
    int32_t node = -1;
    if (!lineCheckModel(model, nullptr, start, end, extent, time, normal, node, options)) return false;
    hit.actor = levelInfo;
    hit.time = time;
    hit.normal = normal;
    hit.node = node;
    hit.location = lerp(start, end, time);
    hit.texture = nullptr;
    if (node >= 0 && size_t(node) < model->nodes.size()) {
        // Both indices are range-checked because a node or surface may be absent; the texture then
        // stays null.
        const int32_t surface = model->nodes[size_t(node)].surface;
        if (surface >= 0 && size_t(surface) < model->surfaces.size())
            hit.texture = model->surfaces[size_t(surface)].texture;
    }
    return true;
}

// Reports the level before any actor, and otherwise the first overlapping actor in the order the
// hash returns them, which need not be the nearest. Time is 0 because nothing moves.
bool World::pointCheck(TraceHit& hit, const Vector& point, const Vector& extent, const UObject* source,
                       bool checkActors) {
    hit = TraceHit{};
    const UModel* model = level ? level->model : nullptr;
    if (model && boxCheck(model, point, extent)) {
        hit.actor = levelInfo;
        hit.location = point;
        hit.time = 0.0f;
        return true;
    }
    if (!checkActors) return false;
    const ActorClassTable& classes = actorClasses();
    for (UObject* actor : collisionHash.query(point - extent, point + extent)) {
        if (isDeletedActor(actor) || !readBoolField(actor, offsets::Actor::bCollideActors) ||
            excluded(actor, source))
            continue;
        bool overlaps = false;
        if (actor->isA(classes.mover)) {
            // A mover is tested by its brush shape. Other brushes are passed over by the branch
            // below.
            overlaps = actorBrushBoxCheck(actor, point, extent);
        } else if (!actor->isA(classes.brush)) {
            const Vector at = readField<Vector>(actor, offsets::Actor::Location);
            // Growing the cylinder by the extent lets the box be tested as a point. Merely
            // touching is no overlap, since both comparisons are strict.
            const float r = readField<float>(actor, offsets::Actor::CollisionRadius) + extent.X;
            const float h = readField<float>(actor, offsets::Actor::CollisionHeight) + extent.Z;
            const float dx = at.X - point.X, dy = at.Y - point.Y;
            overlaps = r * r > dx * dx + dy * dy && h > std::fabs(at.Z - point.Z);
        }
        if (overlaps) {
            hit.actor = actor;
            hit.location = point;
            hit.time = 0.0f;
            return true;
        }
    }
    return false;
}

namespace {

std::vector<TraceHit> lineHits(World& world, const Vector& start, const Vector& end, const Vector& extent,
                               const UObject* source, uint32_t flags, uint8_t levelOptions) {
    std::vector<TraceHit> hits;
    Vector effectiveEnd = end;
    float scale = 1.0f;
    bool blockedAtStart = false;
    if (flags & (TraceFlags::Level | TraceFlags::Geometry)) {
        TraceHit hit;
        if (world.lineCheckLevel(hit, start, end, extent, levelOptions)) {
            // g is the distance to the level hit. On a 1000 unit trace stopped at time 0.5, g is
            // 500 and scale is 505 * 0.5 / 500 = 0.505, so actors are sought up to 505 units from
            // the start.
            const float g = size(hit.location - start);
            // The actors are looked for up to 5 units beyond the level hit.
            scale = g > 0.0f ? std::min((5.0f + g) * hit.time / g, 1.0f) : 1.0f;
            effectiveEnd = lerp(start, end, scale);
            blockedAtStart = hit.time < 0.01f;
            hits.push_back(hit);
        }
    }
    constexpr uint32_t actorFlags = TraceFlags::Pawns | TraceFlags::Movers | TraceFlags::Others |
                                    TraceFlags::ProjTargets | TraceFlags::Blockers;
    if (flags & actorFlags) {
        // The bounds enclose the whole swept box, so the extent is added on both sides of the
        // shortened segment.
        const Vector lo{std::min(start.X, effectiveEnd.X) - extent.X,
                        std::min(start.Y, effectiveEnd.Y) - extent.Y,
                        std::min(start.Z, effectiveEnd.Z) - extent.Z};
        const Vector hi{std::max(start.X, effectiveEnd.X) + extent.X,
                        std::max(start.Y, effectiveEnd.Y) + extent.Y,
                        std::max(start.Z, effectiveEnd.Z) + extent.Z};
        const ActorClassTable& classes = actorClasses();
        const Vector motion = effectiveEnd - start;
        const float fullLength = size(end - start);
        for (UObject* actor : world.collisionHash.query(lo, hi)) {
            if (isDeletedActor(actor) || !readBoolField(actor, offsets::Actor::bCollideActors)) continue;
            const bool mover = actor->isA(classes.mover);
            // When the level stops the trace within its first hundredth, movers are the only
            // actors still considered.
            if (blockedAtStart && !mover) continue;
            const bool brush = actor->isA(classes.brush);
            const Vector at = readField<Vector>(actor, offsets::Actor::Location);
            const float radius = readField<float>(actor, offsets::Actor::CollisionRadius);
            const float height = readField<float>(actor, offsets::Actor::CollisionHeight);
            // Brushes skip this bounds test, as their shape comes from a model and not from radius
            // and height.
            if (!brush && (at.X + radius < lo.X || at.X - radius > hi.X || at.Y + radius < lo.Y ||
                           at.Y - radius > hi.Y || at.Z + height < lo.Z || at.Z - height > hi.Z))
                continue;
            if (excluded(actor, source)) continue;
            // A mover or pawn is accepted by its own flag alone; selectedOther sees what remains.
            if (mover) {
                if (!(flags & TraceFlags::Movers)) continue;
            } else if (brush) {
                continue;
            } else if (readBoolField(actor, offsets::Actor::bIsPawn)) {
                if (!(flags & TraceFlags::Pawns)) continue;
            } else if (!selectedOther(actor, source, flags)) {
                continue;
            }

            TraceHit hit;
            hit.actor = actor;
            if (mover) {
                auto* model = dynamic_cast<UModel*>(readField<UObject*>(actor, offsets::Actor::Brush));
                if (!model) continue;
                const ActorFrame frame = actorCoordinateFrame(actor);
                float time = 1.0f;
                if (!lineCheckModel(model, &frame, start, effectiveEnd, extent, time, hit.normal, hit.node,
                                    0))
                    continue;
                // time is a fraction of the shortened segment, and scale turns it back into one of
                // the full segment. With scale 0.505 a mover hit at 0.8 is reported at 0.404.
                hit.time = scale * time;
                hit.location = lerp(start, effectiveEnd, time);
            } else {
                float entry = 1.0f;
                if (!cylinderHit(start, effectiveEnd, at, radius + extent.X, height + extent.Z, entry,
                                 hit.normal))
                    continue;
                hit.time = scale * entry;
                hit.location = lerp(start, effectiveEnd, entry);
            }
            // A mover face flush with the wall behind it is reported first.
            if (mover && !hits.empty() && hits.front().actor == world.levelInfo) {
                const TraceHit& wall = hits.front();
                const Vector dn = hit.normal - wall.normal;
                const Vector dl = hit.location - wall.location;
                // Flush means normals less than 0.001 apart and hit points less than 2 units
                // apart. The mover is then placed 2 units before the wall, so that its time sorts
                // ahead of the wall's.
                if (dot(dn, dn) < 1e-6f && dot(dl, dl) < 4.0f) {
                    const float m2 = dot(motion, motion);
                    hit.location =
                        m2 < 1e-8f ? wall.location : wall.location - motion * (2.0f / std::sqrt(m2));
                    // A zero-length trace has no fraction to give: time 0.
                    hit.time = fullLength > 0.0f ? size(hit.location - start) / fullLength : 0.0f;
                }
            }
            hits.push_back(hit);
        }
    }
    // The level hit was pushed first, so the stable sort keeps it ahead of an actor with an equal
    // time.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const TraceHit& a, const TraceHit& b) { return a.time < b.time; });
    return hits;
}

} // namespace

std::vector<TraceHit> World::multiLineCheck(const Vector& start, const Vector& end, const Vector& extent,
                                            const UObject* source, uint32_t flags, uint8_t levelOptions) {
    // The observer is told here and not in lineHits, so one public call gives one report; the
    // first value tells single checks from multiple ones.
    if (lineCheckObserver) lineCheckObserver({false, start, end, extent, source, flags});
    return lineHits(*this, start, end, extent, source, flags, levelOptions);
}

bool World::singleLineCheck(TraceHit& hit, const Vector& start, const Vector& end, const Vector& extent,
                            const UObject* source, uint32_t flags) {
    if (lineCheckObserver) lineCheckObserver({true, start, end, extent, source, flags});
    hit = TraceHit{};
    // On a miss the caller still gets a usable location, the end of the trace.
    hit.location = end;
    const std::vector<TraceHit> hits = lineHits(*this, start, end, extent, source, flags, 0);
    if (hits.empty()) return false;
    hit = hits.front();
    return true;
}

} // namespace vc
