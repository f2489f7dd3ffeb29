/*
 * Finds routes over the level's navigation nodes for a pawn: to a point, to an actor, or to the
 * item that scores best for its distance. The working state lives in the nodes themselves
 * (visitedWeight, previousPath, the ordered links, bEndPoint, cost), so two searches cannot
 * overlap, and a search run without reset starts from what the last one left. Point and actor
 * searches collect candidate nodes near the pawn and near the goal, mark the pawn's side with
 * bEndPoint, and expand from the goal's side along upstreamPaths until a marked node comes up;
 * previousPath then leads toward the goal. The inventory search expands forwards along Paths and
 * reverses its chain at the end. The path-finding natives hand the node found to specialHandling,
 * whose script events may replace or refuse it.
 */
#include "engine/natives/route_search.h"

#include "engine/core/class.h"
#include "engine/core/function.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/core/saturating.h"
#include "engine/natives/reachability.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/function_lookup.h"
#include "engine/vm/native_args.h"
#include "engine/vm/offsets.h"
#include "engine/vm/out_params.h"
#include "engine/vm/registry.h"
#include "engine/vm/script_call.h"
#include "engine/world/actor_classes.h"
#include "engine/world/actor_relations.h"
#include "engine/world/physics_vector.h"
#include "engine/world/world.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <unordered_set>
#include <vector>

namespace vc {

using namespace physics_vector;

namespace {

namespace A = offsets::Actor;
namespace P = offsets::Pawn;
namespace NP = offsets::NavigationPoint;

// The weight a reset node starts with. A route is taken only where its weight is lower, so after a
// reset a sum of 10,000,000 or more counts as no route.
constexpr int32_t kUnvisited = 10'000'000;
// Put on the node the pawn already stands at. A route back through it costs a million more than
// one around it, yet stays below kUnvisited and so remains possible.
constexpr int32_t kStartCost = 1'000'000;
// A squared distance: 800 * 800, so candidates lie less than 800 units away. It also keeps the
// squares well inside int32_t when they become keys.
constexpr double kCandidateLimit = 640'000.0;
constexpr int32_t kMaxExpansions = 1001;
// How many nodes one insertion may step over before OrderedList::place gives up and the whole
// search with it.
constexpr int32_t kMaxScan = 500;

Vector locationOf(const UObject* actor) {
    return readField<Vector>(actor, A::Location);
}
int32_t intOf(const UObject* node, int64_t offset) {
    return readField<int32_t>(node, offset);
}
void setInt(UObject* node, int64_t offset, int32_t value) {
    writeField<int32_t>(node, offset, value);
}
UObject* objectOf(const UObject* actor, int64_t offset) {
    return readField<UObject*>(actor, offset);
}
void setObject(UObject* actor, int64_t offset, UObject* value) {
    writeField<UObject*>(actor, offset, value);
}
bool flagOf(const UObject* actor, int64_t offset) {
    return readBoolField(actor, offset);
}
double distanceSquared(const Vector& a, const Vector& b) {
    const double x = double(a.X) - b.X, y = double(a.Y) - b.Y, z = double(a.Z) - b.Z;
    return x * x + y * y + z * z;
}
Vector eyeOf(const UObject* pawn) {
    return locationOf(pawn) + Vector{0.0f, 0.0f, readField<float>(pawn, P::BaseEyeHeight)};
}
// Sizes compare truncated; saturation keeps a NaN or huge size defined.
int32_t truncatedRadius(const UObject* pawn) {
    return saturatingInt(readField<float>(pawn, A::CollisionRadius));
}
int32_t truncatedHeight(const UObject* pawn) {
    return saturatingInt(readField<float>(pawn, A::CollisionHeight));
}
// Candidate keys are squared distances while weights are plain ones; this converts, dropping the
// fraction: 2500 gives 50, 2600 also 50. Zero and negative keys give 0 instead of a NaN cast to
// int.
int32_t rootOf(int32_t key) {
    return key > 0 ? int32_t(std::sqrt(double(key))) : 0;
}
// Route weights come from level and script values: summed wide, stored clamped.
int32_t weightSum(int64_t a, int64_t b, int64_t c, int64_t d = 0) {
    return saturatingNarrow(a + b + c + d);
}

// The gate for node pointers read from level data or script-writable fields. The null and values
// tests come first because isA and the later field reads need a live object.
bool isNavigationPoint(const UObject* actor) {
    return actor && actor->values && actor->isA(actorClasses().navigationPoint) && !isDeletedActor(actor);
}
bool usable(const UObject* pawn) {
    return pawn && pawn->values && pawn->isA(actorClasses().pawn) && !isDeletedActor(pawn);
}

// The level's node list. Scripts and maps write its links: a cycle, a runaway
// chain or a link to anything but a navigation point ends it.
std::vector<UObject*> navigationNodes(World& world) {
    std::vector<UObject*> nodes;
    if (!world.levelInfo) return nodes;
    const size_t limit = world.actors.size() + 1;
    std::unordered_set<const UObject*> seen;
    UObject* node = objectOf(world.levelInfo, offsets::LevelInfo::NavigationPointList);
    while (isNavigationPoint(node) && nodes.size() <= limit && seen.insert(node).second) {
        nodes.push_back(node);
        node = objectOf(node, NP::nextNavigationPoint);
    }
    return nodes;
}

// Point, actor and inventory searches fail early without this. An empty reachSpecs or a list head
// that is no navigation point leaves nothing to expand.
bool searchable(World* world) {
    return world && world->level && world->levelInfo && !world->level->reachSpecs.empty() &&
           isNavigationPoint(objectOf(world->levelInfo, offsets::LevelInfo::NavigationPointList));
}

// The reach spec a slot names, null for an index that names none. The
// searches walk from a node they know, so they test only the far end; a link
// whose other end is no navigation point is skipped.
const ReachSpec* specAt(const World& world, int32_t index) {
    const std::vector<ReachSpec>& specs = world.level->reachSpecs;
    if (index < 0 || size_t(index) >= specs.size()) return nullptr;
    return &specs[size_t(index)];
}

// A link suits a pawn no wider and no taller than its spec whose flags cover all of the spec's.
// With moveFlags 0x09 (Walk and Jump) and a pawn that has only Walk, 0x08 remains and the link is
// refused.
bool fitsSize(const ReachSpec& spec, int32_t radius, int32_t height, uint32_t flags) {
    return spec.collisionRadius >= radius && spec.collisionHeight >= height &&
           (uint32_t(spec.moveFlags) & ~flags) == 0;
}

// The result of a script event called with the pawn; empty when the actor
// has no handler or the event gives no value.
// A handler declared with another result type gives the empty value: its
// bytes are not a T.
template <typename T> T eventResult(UObject* on, const char* event, UObject* pawn) {
    ScriptCall call = ScriptCall::forEvent(on, Name(event));
    T value{};
    if (!call.valid()) return value;
    const UProperty* result = call.function() ? call.function()->returnProperty : nullptr;
    // The property type that T's bytes must have: a pointer needs an object property, a float a
    // float property, and anything else is read as an int.
    constexpr PropertyType expected = std::is_pointer_v<T>          ? PropertyType::ObjectProperty
                                      : std::is_floating_point_v<T> ? PropertyType::FloatProperty
                                                                    : PropertyType::IntProperty;
    // Tested before invoke(), so a handler with the wrong result type is not run at all and has no
    // side effects.
    if (!result || result->propertyType != expected) return value;
    call.addObject(pawn);
    call.invoke();
    if (const uint8_t* at = call.returnAddress()) std::memcpy(&value, at, sizeof value);
    return value;
}
// Whether the actor has a SpecialHandling handler with a body.
bool hasHandler(const UObject* actor) {
    // A handler found without the Defined flag counts as none; redirectOf then keeps the node
    // without calling a script.
    const UFunction* handler = findEventFunction(actor, Name("SpecialHandling"));
    return handler && (handler->functionFlags & FunctionFlags::Defined) != 0;
}
UObject* handlingOf(UObject* actor, UObject* pawn) {
    return eventResult<UObject*>(actor, "SpecialHandling", pawn);
}

// Takes a finished vector rather than walking the links, because SpecialCost runs script in
// mid-loop and script may relink the list. previousPath, startPath and bestPathWeight keep old
// values; searchRoute reads bestPathWeight only on nodes marked bEndPoint, and the code that sets
// the mark here writes the weight with it.
void resetNodes(const std::vector<UObject*>& nodes, UObject* pawn) {
    for (UObject* node : nodes) {
        setInt(node, NP::visitedWeight, kUnvisited);
        setObject(node, NP::nextOrdered, nullptr);
        setObject(node, NP::prevOrdered, nullptr);
        writeBoolField(node, NP::bEndPoint, false);
        setInt(node, NP::cost,
               flagOf(node, NP::bSpecialCost) ? eventResult<int32_t>(node, "SpecialCost", pawn) : intOf(node, NP::ExtraCost));
    }
}

// Puts the pawn back where it was, bit for bit, when it goes out of scope.
struct PawnPlace {
    World& world;
    UObject* pawn;
    Vector saved;
    PawnPlace(World& w, UObject* p) : world(w), pawn(p), saved(locationOf(p)) {}
    ~PawnPlace() { restore(); }
    void restore() {
        world.placeActor(pawn, saved, true, true);
        // Written after placeActor so that the saved bits are what remains in Location, whatever
        // the placing made of them.
        writeField(pawn, A::Location, saved);
    }
    // Tries the pawn at the node's location. It stays there until restore() or the destructor
    // runs, so restore before anything measures from the pawn again.
    bool placeFitting(const UObject* node) { return world.placeActor(pawn, locationOf(node), true, false); }
};

// The ordered list of nodes by weight, kept in the nodes' own links, with a
// middle cursor that shortens the insertion scans. Which nodes belong to it
// is kept here too: links left by an earlier search without reset, or
// written by a script, must not splice other nodes into this one.
class OrderedList {
public:
    // The origin is head, current node and cursor at once, and it is never moved. Its
    // visitedWeight must be set before the first place(), which compares against it.
    explicit OrderedList(UObject* origin) : origin_(origin), current_(origin), cursor_(origin) {
        setObject(origin, NP::prevOrdered, nullptr);
        setObject(origin, NP::nextOrdered, nullptr);
        members_.insert(origin);
    }
    UObject* current() const { return current_; }
    // The node's weight improved to w; false when the scan ran too long.
    bool place(UObject* node, int32_t oldWeight, int32_t w) {
        // An expanded head or current node stays where it is: moving it
        // would lose the walk's place (only negative costs get here).
        if (node == origin_ || node == current_) return true;
        // insert() reports whether the node was new to this list. Only a member's links are
        // believed; a new node with leftover links is treated as unlinked.
        const bool member = !members_.insert(node).second;
        UObject* prev = member ? objectOf(node, NP::prevOrdered) : nullptr;
        const int32_t cursorWeight = weight(cursor_);
        // A member is taken out before it goes in again. If it is the cursor, the cursor steps
        // back to the previous node so that it still points into the list. If its weight falls
        // from above the cursor's to below it, the balance loses one.
        if (prev) {
            if (node == cursor_) cursor_ = prev;
            else if (w < cursorWeight && oldWeight > cursorWeight) --balance_;
            UObject* next = objectOf(node, NP::nextOrdered);
            setObject(prev, NP::nextOrdered, next);
            if (next) setObject(next, NP::prevOrdered, prev);
        } else {
            // A new node heavier than the cursor counts one up, a lighter or equal one counts one
            // down. The sum tells advance() how far the cursor lags behind the middle.
            balance_ += cursorWeight < w ? 1 : -1;
        }
        // The scan may begin at the cursor only if the cursor is lighter than w, since the node
        // must end up somewhere after the starting point. Otherwise it begins at the current node.
        UObject* at = weight(cursor_) < w ? cursor_ : current_;
        for (int32_t passed = 0;; ++passed) {
            UObject* next = objectOf(at, NP::nextOrdered);
            // Stops before the first node that is not lighter, so a node goes in ahead of its
            // equals: scanning 100, 200, 300 from the 100 with w = 200 puts it between 100 and the
            // old 200.
            if (!next || weight(next) >= w) break;
            // By now a former member is already unlinked, so the list must not be used further.
            // Both searches end when they get false.
            if (passed >= kMaxScan) return false;
            at = next;
        }
        UObject* next = objectOf(at, NP::nextOrdered);
        setObject(node, NP::prevOrdered, at);
        setObject(node, NP::nextOrdered, next);
        setObject(at, NP::nextOrdered, node);
        if (next) setObject(next, NP::prevOrdered, node);
        return true;
    }
    // After an expansion: the cursor moves toward the middle; the next node.
    UObject* advance() {
        // Example: the origin placed three heavier nodes, so the balance is 1 + 3 = 4 and becomes
        // 5 here; half is int(2.5) = 2, and the cursor moves two nodes on from the origin.
        ++balance_;
        const int32_t half = int32_t(0.5 * balance_);
        // advanced_ remembers the steps already granted, so a balance that shrinks and grows again
        // does not move the cursor twice for the same half. It is set to half even if the list
        // ended first.
        if (half > advanced_) {
            for (int32_t step = advanced_; step < half; ++step) {
                UObject* next = objectOf(cursor_, NP::nextOrdered);
                if (!next) break;
                cursor_ = next;
            }
            advanced_ = half;
        }
        // Expanded nodes stay linked behind the current one. A null here means that the list is
        // used up, and it ends the callers' loops.
        current_ = objectOf(current_, NP::nextOrdered);
        return current_;
    }

private:
    static int32_t weight(const UObject* node) { return intOf(node, NP::visitedWeight); }
    UObject* origin_;
    UObject* current_;
    UObject* cursor_;
    int32_t balance_ = 1;
    int32_t advanced_ = 0;
    std::unordered_set<const UObject*> members_;
};

// Reverses the previousPath chain ending at `last` so that it leads from its
// first node toward `last`; a node met twice ends it. The first node.
UObject* reverseChain(UObject* last) {
    std::unordered_set<const UObject*> seen;
    UObject* next = nullptr;
    UObject* node = last;
    while (node && seen.insert(node).second) {
        // prev has to be read before the link is overwritten. With C leading to B and B to A, the
        // loop leaves A leading to B, B to C and C to null, and returns A.
        UObject* prev = objectOf(node, NP::previousPath);
        setObject(node, NP::previousPath, next);
        if (!isNavigationPoint(prev)) return node;
        next = node;
        node = prev;
    }
    // Reached for a null `last`, which gives null, or when the chain ran into a node already
    // reversed; then the answer is the last node turned round.
    return next;
}

// Reverses the chain from `last` back to `first`; the node after `first` on
// the reversed chain, or null.
UObject* reverseToward(UObject* last, UObject* first) {
    // With E leading to M and M to S, reverseToward(E, S) leaves S leading to M and M to E, and
    // returns M. When `last` is `first` there is no node after it and the result is null. If the
    // chain ends before `first`, the result is null too, but the links passed are already
    // reversed.
    std::unordered_set<const UObject*> seen;
    UObject* next = nullptr;
    UObject* node = last;
    while (node && seen.insert(node).second) {
        UObject* prev = objectOf(node, NP::previousPath);
        setObject(node, NP::previousPath, next);
        if (node == first || !isNavigationPoint(prev)) break;
        next = node;
        node = prev;
    }
    return node == first ? objectOf(first, NP::previousPath) : nullptr;
}

bool inSightAndReachable(World& world, UObject* pawn, const UObject* node) {
    // The line test runs first, so movement is simulated only for nodes in view; pointReachable is
    // then told to skip its own sight test.
    return world.isLineClear(locationOf(node), eyeOf(pawn)) && pointReachable(pawn, true, locationOf(node)) != 0;
}

} // namespace

// ---- Candidate lists ----

void RouteCache::insert(UObject* node, int32_t key) {
    // Keys stay in ascending order, which makes the jumps valid: if keys[15] is below the new key,
    // so are the fifteen before it, and the scan can start at 16. An equal key goes in front of
    // the older one.
    int32_t at = 0;
    if (count > 16 && keys[15] < key) at = 16;
    else if (count > 8 && keys[7] < key) at = 8;
    while (at < count && keys[at] < key) ++at;
    if (at >= kCapacity) return;
    // In a full list the shift starts at the last slot, so the entry with the greatest key drops
    // out. A key greater than all of a full list's was already turned away above.
    const int32_t last = std::min(count, kCapacity - 1);
    for (int32_t i = last; i > at; --i) {
        nodes[i] = nodes[i - 1];
        keys[i] = keys[i - 1];
    }
    nodes[at] = node;
    keys[at] = key;
    if (count < kCapacity) ++count;
}

void RouteCache::removeFirst() {
    if (count <= 0) return;
    for (int32_t i = 1; i < count; ++i) {
        nodes[i - 1] = nodes[i];
        keys[i - 1] = keys[i];
    }
    --count;
}

void RouteCache::findStartNodes(RouteCache& start, UObject* pawn, const Vector& goal, RouteCache& goals, bool reset,
                                bool& startFound, bool skipGoals) {
    World* world = currentWorld();
    if (!world || !usable(pawn)) return;
    const Vector here = locationOf(pawn);
    UObject* moveTarget = objectOf(pawn, P::MoveTarget);
    // A pawn that already overlaps its MoveTarget starts there: that node becomes the only
    // candidate, with key 0, and the distance scan for start nodes is skipped.
    if (isNavigationPoint(moveTarget)) {
        const Vector there = locationOf(moveTarget);
        const double r = readField<float>(pawn, A::CollisionRadius);
        const double x = double(there.X) - here.X, y = double(there.Y) - here.Y;
        // A player's item spot counts as touched from farther off: twice the squared radius is
        // about 1.41 times the distance. With r = 20 the limits are 800 and 400, so 25 units away
        // (625) is enough only at the spot.
        const double limit = flagOf(pawn, P::bIsPlayer) && moveTarget->isAName(Name("InventorySpot"))
                                 ? 2.0 * r * r
                                 : r * r;
        if (std::fabs(double(there.Z) - here.Z) <
                double(readField<float>(pawn, A::CollisionHeight)) + readField<float>(moveTarget, A::CollisionHeight) &&
            x * x + y * y < limit) {
            start.count = 0;
            start.insert(moveTarget, 0);
            startFound = true;
        }
    }
    const std::vector<UObject*> nodes = navigationNodes(*world);
    // Must come before the callers mark end points or set an origin's weight, since it wipes both.
    // Without reset, the weights and marks of the last search still apply.
    if (reset) resetNodes(nodes, pawn);
    for (UObject* node : nodes) {
        const Vector at = locationOf(node);
        // Squares are compared before they become ints: far nodes overflow.
        if (!startFound) {
            const double squared = distanceSquared(at, here);
            if (squared < kCandidateLimit) start.insert(node, int32_t(squared));
        }
        if (!skipGoals) {
            const double squared = distanceSquared(at, goal);
            if (squared < kCandidateLimit) goals.insert(node, int32_t(squared));
        }
    }
}

// Leaves in slot 0 the nearest candidate that the pawn sees and can reach, dropping those before
// it. It also decides whether the pawn counts as standing on that node, which determines how the
// caller marks end points.
bool RouteCache::pickStartNode(RouteCache& start, UObject* pawn, bool& atStart) {
    World* world = currentWorld();
    if (!world || !usable(pawn)) return false;
    const Vector eye = eyeOf(pawn);
    while (start.count > 0) {
        UObject* node = start.nodes[0];
        if (world->isLineClear(locationOf(node), eye) && pointReachable(pawn, true, locationOf(node)) != 0) break;
        start.removeFirst();
    }
    if (start.count == 0) return false;
    UObject* node = start.nodes[0];
    // Only this key turns from a squared into a plain distance; the others stay squared.
    // findShortcut relies on that difference.
    start.keys[0] = rootOf(start.keys[0]);
    const float dz = locationOf(node).Z - locationOf(pawn).Z;
    // A pawn of radius 24 uses the minimum of 48: key 2000 gives 44 and counts as at the node, key
    // 2500 gives 50 and does not. The height difference must also be below the pawn's collision
    // height.
    if (start.keys[0] < std::max(truncatedRadius(pawn), 48) &&
        std::fabs(dz) < readField<float>(pawn, A::CollisionHeight)) {
        atStart = true;
    } else {
        atStart = false;
        // The pawn still has to walk to this node, so the node itself ends the search, and the
        // walk there is charged as bestPathWeight.
        writeBoolField(node, NP::bEndPoint, true);
        setInt(node, NP::bestPathWeight, start.keys[0]);
    }
    return true;
}

void RouteCache::addEndPoint(RouteCache& start, UObject* pawn) {
    World* world = currentWorld();
    if (!world || !world->level || start.count <= 0 || !usable(pawn)) return;
    UObject* node = start.nodes[0];
    // For a pawn standing on the node. The route should begin with the next node, so the ends are
    // the nodes its links lead to, each charged with the length of its link, while the node itself
    // is made expensive.
    setInt(node, NP::cost, kStartCost);
    const int32_t radius = truncatedRadius(pawn), height = truncatedHeight(pawn);
    const uint32_t flags = pawnReachFlags(pawn);
    for (int64_t list : {NP::Paths, NP::PrunedPaths}) {
        for (int32_t slot = 0; slot < 16; ++slot) {
            const int32_t index = readField<int32_t>(node, list, slot);
            // -1 closes a slot list; an index that names no spec skips just that slot.
            if (index == -1) break;
            const ReachSpec* spec = specAt(*world, index);
            if (!spec || !isNavigationPoint(spec->start) || !isNavigationPoint(spec->end) ||
                !fitsSize(*spec, radius, height, flags) || !canOpenMover(pawn, spec->start, spec->end))
                continue;
            writeBoolField(spec->end, NP::bEndPoint, true);
            setInt(spec->end, NP::bestPathWeight, spec->distance);
        }
    }
}

// Tries the point directly from the first start node by putting the pawn there. On success the
// pawn is left at the node, so the caller must hold a PawnPlace. On failure it is put back and the
// list is cut to that one node.
bool RouteCache::reachableFromStart(RouteCache& start, UObject* pawn, const Vector& point) {
    World* world = currentWorld();
    if (!world || start.count <= 0 || !usable(pawn)) return false;
    UObject* node = start.nodes[0];
    const Vector saved = locationOf(pawn);
    const Vector at = locationOf(node);
    if (distanceSquared(point, at) < kCandidateLimit && world->isLineClear(at, point) &&
        world->placeActor(pawn, at, true, false) && pointReachable(pawn, false, point) != 0)
        return true;
    world->placeActor(pawn, saved, true, true);
    start.count = 1;
    return false;
}

// Looks for a start candidate that serves better than the one pickStartNode took. It needs slot
// 0's plain distance and the visitedWeight values of the finished search, so it runs after
// searchRoute.
void RouteCache::findShortcut(RouteCache& start, UObject* pawn, UObject*& next) {
    World* world = currentWorld();
    if (!world || start.count < 2 || !next || !usable(pawn)) return;
    const Vector here = locationOf(pawn);
    const Vector ahead = locationOf(next) - here;
    const int64_t b = int64_t(start.keys[0]) + intOf(start.nodes[0], NP::visitedWeight);
    // The gain asked for is the smaller of 15 percent and 150: with b = 500 the bound is 425
    // (against 350), with b = 2000 it is 1850 (against 1700).
    const int64_t near = std::max(int64_t(0.85 * double(b)), b - 150);
    RouteCache contenders;
    for (int32_t i = 1; i < start.count; ++i) {
        UObject* c = start.nodes[i];
        const int64_t f = int64_t(rootOf(start.keys[i])) + intOf(c, NP::visitedWeight);
        const Vector offset = locationOf(c) - here;
        // A node the search never reached holds kUnvisited and normally fails f < b. The height
        // test is written negated so that a NaN offset is refused as well.
        if (f >= b || !(std::fabs(offset.Z) < 120.0f)) continue;
        const double behind = double(ahead.X) * offset.X + double(ahead.Y) * offset.Y + double(ahead.Z) * offset.Z;
        // A negative dot product means the candidate lies on the other side of the pawn from
        // `next`; then a gain of any size is enough. On the same side it must beat `near`.
        if (behind < 0.0 || f < near) contenders.insert(c, saturatingNarrow(f));
    }
    // Contenders are sorted by total, so the first one that passes the costly movement test is the
    // best usable one. If none passes, `next` stays.
    for (int32_t i = 0; i < contenders.count; ++i) {
        if (inSightAndReachable(*world, pawn, contenders.nodes[i])) {
            next = contenders.nodes[i];
            return;
        }
    }
}

// ---- Searches ----

void clearRouteData(UObject* pawn) {
    if (World* world = currentWorld()) resetNodes(navigationNodes(*world), pawn);
}

// The caller has set the origin's visitedWeight and marked the end points. Links are followed
// against their direction, so each previousPath written points one node closer to the origin.
bool searchRoute(UObject* pawn, UObject* origin, UObject*& endPoint, bool shortSearch, uint32_t reachFlags) {
    World* world = currentWorld();
    if (!world || !world->level || !usable(pawn) || !isNavigationPoint(origin)) return false;
    const int32_t radius = truncatedRadius(pawn), height = truncatedHeight(pawn);
    const bool player = flagOf(pawn, P::bIsPlayer);
    OrderedList list(origin);
    UObject* current = origin;
    for (int32_t expanded = 0; current;) {
        // Tested when a node's turn comes, not when it is first reached, so an end point with a
        // lower weight placed ahead of it still wins.
        if (flagOf(current, NP::bEndPoint)) {
            // Closes the chain: following previousPath from endPoint stops at the origin even if
            // the origin carried an old link.
            setObject(origin, NP::previousPath, nullptr);
            endPoint = current;
            return true;
        }
        // For others than players a bPlayerOnly node is not expanded, so no route runs on through
        // it, but it can still be the origin or an end point.
        if (current == origin || !flagOf(current, NP::bPlayerOnly) || player) {
            const int32_t here = intOf(current, NP::visitedWeight);
            for (int32_t slot = 0; slot < 16; ++slot) {
                const int32_t index = readField<int32_t>(current, NP::upstreamPaths, slot);
                if (index == -1) break;
                const ReachSpec* spec = specAt(*world, index);
                if (!spec || !fitsSize(*spec, radius, height, reachFlags) || !isNavigationPoint(spec->start))
                    continue;
                UObject* up = spec->start;
                // An end point also carries the pawn's way to it, so ends compete by whole route:
                // a link of 300, cost 0, 500 so far and a bestPathWeight of 40 give 840.
                const int32_t w =
                    weightSum(spec->distance, intOf(up, NP::cost), here,
                              flagOf(up, NP::bEndPoint) ? intOf(up, NP::bestPathWeight) : 0);
                // Read before the new weight is stored, because place() needs the old one to see
                // whether the node crosses the cursor.
                const int32_t old = intOf(up, NP::visitedWeight);
                if (w >= old) continue;
                setObject(up, NP::previousPath, current);
                setInt(up, NP::visitedWeight, w);
                if (!list.place(up, old, w)) return false;
            }
        }
        ++expanded;
        // A short search fails after its fifth expansion, so an end point must be among the first
        // five nodes in order. A full one fails after the 1001st.
        if ((shortSearch && expanded > 4) || expanded >= kMaxExpansions) return false;
        current = list.advance();
    }
    return false;
}

bool findPathToPoint(UObject* pawn, const Vector& point, bool shortSearch, UObject*& out, bool reset) {
    out = nullptr;
    World* world = currentWorld();
    if (!searchable(world) || !usable(pawn)) return false;
    PawnPlace place(*world, pawn);
    RouteCache start, goals;
    bool startFound = false;
    RouteCache::findStartNodes(start, pawn, point, goals, reset, startFound, false);
    if (start.count == 0 || goals.count == 0) return false;
    // A start taken from MoveTarget needs no sight or reach test, and its key is already 0.
    bool atStart = startFound;
    if (!startFound && !RouteCache::pickStartNode(start, pawn, atStart)) return false;
    if (atStart) {
        if (RouteCache::reachableFromStart(start, pawn, point)) {
            out = start.nodes[0];
            return true;
        }
        RouteCache::addEndPoint(start, pawn);
    }
    for (int32_t i = 0; i < goals.count; ++i) {
        UObject* g = goals.nodes[i];
        // Each goal candidate is tested from its own place: the pawn is moved there and must be
        // able to reach the point. The cheap line test comes first.
        if (!world->isLineClear(point, locationOf(g)) || !place.placeFitting(g) ||
            pointReachable(pawn, true, point) == 0)
            continue;
        // The pawn goes back before the search because findShortcut measures from where it really
        // stands.
        place.restore();
        setInt(g, NP::visitedWeight, rootOf(goals.keys[i]));
        // Only the nearest candidate that passes is searched from; if its search fails, the
        // farther ones are not tried.
        if (!searchRoute(pawn, g, out, shortSearch, pawnReachFlags(pawn))) return false;
        if (!atStart && !shortSearch) RouteCache::findShortcut(start, pawn, out);
        return true;
    }
    return false;
}

namespace {

// The fallback when no goal candidate leads to the goal: a search from the
// pawn's side toward the goal's, whose route is then walked forwards.
bool fallbackToward(World& world, PawnPlace& place, UObject* pawn, UObject* goal, bool shortSearch, UObject*& out,
                    bool reset, bool atStart) {
    place.restore();
    RouteCache start, goals;
    bool startFound = false;
    const Vector target = locationOf(goal);
    RouteCache::findStartNodes(start, pawn, target, goals, reset, startFound, false);
    if (start.count == 0) return false;
    RouteCache::addEndPoint(goals, pawn);
    bool goalAtStart = false;
    if (!RouteCache::pickStartNode(goals, pawn, goalAtStart)) return false;
    // The roles are swapped here: the origin is the nearest candidate on the pawn's side, and the
    // end points lie on the goal's side.
    UObject* s = start.nodes[0];
    // This start list never went through pickStartNode, so its key is still squared, or 0 when
    // MoveTarget was taken.
    setInt(s, NP::visitedWeight, rootOf(start.keys[0]));
    UObject* end = nullptr;
    if (!searchRoute(pawn, s, end, shortSearch, pawnReachFlags(pawn))) return false;
    place.restore();
    const Vector here = locationOf(pawn);
    // A route that ends farther from the goal than the pawn already stands is refused.
    if (distanceSquared(here, target) < distanceSquared(locationOf(end), target)) {
        out = nullptr;
        return false;
    }
    // The search left the links leading from the end to s; turned round they lead the way the pawn
    // walks, and n is the node after s.
    UObject* n = reverseToward(end, s);
    out = s;
    // Standing at s already, the pawn gains nothing without a node after it. Otherwise s itself is
    // a valid first step, and a missing n or one 120 or more above or below leaves it as the
    // answer.
    if (atStart) {
        if (!n) {
            out = nullptr;
            return false;
        }
    } else if (!n || !(std::fabs(locationOf(n).Z - here.Z) < 120.0f)) {
        return true;
    }
    // Skips s when the node after it can be reached directly.
    if (inSightAndReachable(world, pawn, n)) out = n;
    return true;
}

} // namespace

bool findPathTowardActor(UObject* pawn, UObject* goal, bool shortSearch, UObject*& out, bool reset) {
    out = nullptr;
    World* world = currentWorld();
    if (!searchable(world) || !usable(pawn) || !goal || !goal->values || isDeletedActor(goal)) return false;
    PawnPlace place(*world, pawn);
    // A pawn in Physics 2 is sought where its simulated fall ends rather than where it is now,
    // unless the seeking pawn's own Physics is 4. simulateFall without keep puts the goal back.
    if (readField<uint8_t>(pawn, A::Physics) != 4 && usable(goal) && readField<uint8_t>(goal, A::Physics) == 2) {
        Vector landing;
        simulateFall(goal, landing, false, readField<Vector>(goal, A::Velocity));
        return findPathToPoint(pawn, landing, shortSearch, out, reset);
    }
    const bool goalIsNode = isNavigationPoint(goal);
    const Vector target = locationOf(goal);
    RouteCache start, goals;
    bool startFound = false;
    RouteCache::findStartNodes(start, pawn, target, goals, reset, startFound, goalIsNode);
    // A goal that is itself a node is the only candidate, with key 0, and needs no reach test of
    // its own.
    if (goalIsNode) {
        goals.count = 0;
        goals.insert(goal, 0);
    }
    if (start.count == 0 || goals.count == 0) return false;
    bool atStart = startFound;
    if (!startFound && !RouteCache::pickStartNode(start, pawn, atStart)) return false;
    if (atStart) {
        if (goalIsNode) {
            // The link lookup comes first because it can answer without simulating any movement.
            // Success gives the goal itself, while for other actors the start node is returned.
            if (reachSpecAllows(pawn, start.nodes[0], goal) || RouteCache::reachableFromStart(start, pawn, target)) {
                out = goal;
                return true;
            }
        } else if (RouteCache::reachableFromStart(start, pawn, target)) {
            out = start.nodes[0];
            return true;
        }
        RouteCache::addEndPoint(start, pawn);
    }
    UObject* origin = nullptr;
    int32_t weight = 0;
    if (goalIsNode) {
        origin = goal;
    } else {
        for (int32_t i = 0; i < goals.count && !origin; ++i) {
            UObject* g = goals.nodes[i];
            if (world->isLineClear(target, locationOf(g)) && place.placeFitting(g) &&
                actorReachable(pawn, goal, true) != 0) {
                origin = g;
                weight = rootOf(goals.keys[i]);
            }
        }
        place.restore();
        if (!origin) {
            // A hunting pawn settles for the candidate nearest the goal even though no movement
            // from it to the goal was found; others search from their own side instead.
            if (!flagOf(pawn, P::bHunting)) return fallbackToward(*world, place, pawn, goal, shortSearch, out, reset, atStart);
            origin = goals.nodes[0];
            weight = rootOf(goals.keys[0]);
        }
    }
    setInt(origin, NP::visitedWeight, weight);
    if (!searchRoute(pawn, origin, out, shortSearch, pawnReachFlags(pawn))) return false;
    if (!atStart && !shortSearch) RouteCache::findShortcut(start, pawn, out);
    return true;
}

// An item scores its desirability divided by the route weight to it. The result is the score, with
// `out` the first node to walk to, or 0 when nothing beats minimumWeight.
float findBestInventoryPath(UObject* pawn, UObject*& out, bool predictRespawns, float minimumWeight) {
    out = nullptr;
    World* world = currentWorld();
    if (!searchable(world) || !usable(pawn)) return 0.0f;
    PawnPlace place(*world, pawn);
    RouteCache start, unused;
    bool startFound = false;
    RouteCache::findStartNodes(start, pawn, {}, unused, true, startFound, true);
    if (start.count == 0) return 0.0f;
    if (!startFound) {
        bool atStart = false;
        if (!RouteCache::pickStartNode(start, pawn, atStart)) return 0.0f;
        // Off the network, the pawn is first sent to the nearest usable node with a tiny score, so
        // an item search with a higher minimum ignores it.
        if (!atStart) {
            out = start.nodes[0];
            return 0.00005f;
        }
    }
    RouteCache::addEndPoint(start, pawn);
    UObject* s = start.nodes[0];
    // At least 10, so that an item at the pawn's feet is not divided by 0 or 1: a desirability of
    // 0.5 scores at most 0.05 there.
    setInt(s, NP::visitedWeight, std::max(start.keys[0], 10));
    // The start node is its own first step when the best item lies there,
    // and the first node of every route of this search.
    setObject(s, NP::startPath, s);
    setObject(s, NP::previousPath, nullptr);

    const int32_t radius = truncatedRadius(pawn), height = truncatedHeight(pawn);
    const uint32_t flags = pawnReachFlags(pawn);
    float best = minimumWeight;
    UObject* bestNode = nullptr;
    UObject* firstStep = nullptr;
    OrderedList list(s);
    int32_t expanded = 0;
    for (UObject* current = s; current; current = list.advance()) {
        // The first step of each route marks itself. startPath is then copied along the links, so
        // the best node knows its first step without walking the chain back, and the chain begins
        // there.
        if (flagOf(current, NP::bEndPoint)) {
            setObject(current, NP::startPath, current);
            setObject(current, NP::previousPath, nullptr);
        }
        const int32_t here = intOf(current, NP::visitedWeight);
        if (current->isAName(Name("InventorySpot"))) {
            const UProperty* marked = current->objectClass->findProperty(Name("markedItem"));
            UObject* item = marked && marked->propertyType == PropertyType::ObjectProperty
                                ? readField<UObject*>(current, marked->offset)
                                : nullptr;
            // An item counts if it can be touched now or, with predictRespawns, if its LatentFloat
            // is below 5.
            if (item && item->values && item->isA(actorClasses().inventory) && !isDeletedActor(item) &&
                (item->isProbing(Name("Touch")) ||
                 (predictRespawns && readField<float>(item, A::LatentFloat) < 5.0f))) {
                // Negative costs can bring a weight to 0; such a node scores nothing.
                const float divisor = float(here);
                // MaxDesireability serves as a cheap bound that saves script calls: with best =
                // 0.01, a maximum of 2 at weight 400 gives 0.005, and the event is not raised.
                if (divisor != 0.0f &&
                    readField<float>(item, offsets::Inventory::MaxDesireability) / divisor > best) {
                    const float value = eventResult<float>(item, "BotDesireability", pawn) / divisor;
                    if (value > best) {
                        best = value;
                        bestNode = current;
                        firstStep = objectOf(current, NP::startPath);
                    }
                }
            }
        }
        for (int32_t slot = 0; slot < 16; ++slot) {
            const int32_t index = readField<int32_t>(current, NP::Paths, slot);
            if (index == -1) break;
            const ReachSpec* spec = specAt(*world, index);
            if (!spec || !fitsSize(*spec, radius, height, flags) || !isNavigationPoint(spec->end)) continue;
            UObject* e = spec->end;
            const int32_t w = weightSum(spec->distance, intOf(e, NP::cost), here);
            const int32_t old = intOf(e, NP::visitedWeight);
            if (w >= old) continue;
            setObject(e, NP::startPath, objectOf(current, NP::startPath));
            setObject(e, NP::previousPath, current);
            setInt(e, NP::visitedWeight, w);
            // An insertion that scans too long gives up the whole search, including an item
            // already found.
            if (!list.place(e, old, w)) return 0.0f;
        }
        ++expanded;
        // With a positive score in hand, the search may stop at the 251st expansion and at every
        // 51st after it (302, 353 and so on). A positive minimumWeight counts as such a score,
        // since best starts from it.
        if (expanded >= 251 && (expanded - 251) % 51 == 0 && best > 0.0f) break;
        // Negative costs can send a cycle round until its weights bottom out;
        // a sound network expands each node a few times at most.
        if (int64_t(expanded) >= int64_t(world->actors.size()) * 16 + kMaxExpansions) break;
    }
    // Afterwards previousPath leads from the first step to the item's node, the same direction as
    // after the other searches.
    if (bestNode) reverseChain(bestNode);
    if (best > minimumWeight && bestNode) {
        out = firstStep;
        return best;
    }
    return 0.0f;
}

namespace {

// Asks the node's handler where to go instead. Without a handler, or when it answers the node
// itself, the node stands; null refuses it; any other actor needs bCanDoSpecial.
UObject* redirectOf(UObject* pawn, UObject* node) {
    if (!node || !node->values || isDeletedActor(node)) return nullptr;
    if (!hasHandler(node)) return node;
    UObject* r = handlingOf(node, pawn);
    if (!r) return nullptr;
    if (r == node) return node;
    if (!flagOf(pawn, P::bCanDoSpecial)) return nullptr;
    if (!r->values || !r->isA(actorClasses().actor) || isDeletedActor(r)) return nullptr;
    // Stored before the further tests and kept when they fail or lead through an intermediate
    // node, so the pawn's final aim stays known.
    setObject(pawn, P::SpecialGoal, r);
    if (actorReachable(pawn, r, false) != 0) {
        // A reachable replacement may redirect once more through its own handler; the chain goes
        // no further than that second actor, which must be reachable too.
        if (!hasHandler(r)) return r;
        UObject* r2 = handlingOf(r, pawn);
        if (r2 == r) return r;
        const bool live = r2 && r2->values && r2->isA(actorClasses().actor) && !isDeletedActor(r2);
        return live && actorReachable(pawn, r2, false) != 0 ? r2 : nullptr;
    }
    UObject* step = nullptr;
    // This search resets the nodes, so it overwrites the route that led to `node`. A first step
    // that is `node` again is refused.
    return findPathTowardActor(pawn, r, false, step, true) && step != node ? step : nullptr;
}

} // namespace

UObject* specialHandling(UObject* pawn, UObject* node) {
    if (!usable(pawn)) return nullptr;
    // Cleared before any handler runs, so values a handler sets are kept. This happens even for a
    // null node, when no path was found.
    writeField(pawn, P::SpecialPause, 0.0f);
    writeBoolField(pawn, P::bShootSpecial, false);
    UObject* result = redirectOf(pawn, node);
    // When the answer is the special goal itself, nothing remains to be remembered beyond it.
    if (result && result == objectOf(pawn, P::SpecialGoal)) setObject(pawn, P::SpecialGoal, nullptr);
    return result;
}

bool findPathTowardForBuilder(UObject* pawn, UObject* goal, int32_t option, UObject*& out, int32_t flag) {
    return findPathTowardActor(pawn, goal, option != 0, out, flag != 0);
}

// ---- Natives ----

void nativeFindPathTo(UObject* pawn, Frame& frame, void* result) {
    const Vector point = vm::readArg<Vector>(frame);
    const bool shortSearch = vm::readOptionalArg<uint32_t>(frame, 0) != 0;
    const bool reset = vm::readOptionalArg<uint32_t>(frame, 1) != 0;
    frame.endParms();
    UObject* answer = nullptr;
    if (currentWorld()) {
        UObject* node = nullptr;
        // A failed search still goes through specialHandling with null, so SpecialPause and
        // bShootSpecial are cleared either way.
        answer = specialHandling(pawn, findPathToPoint(pawn, point, shortSearch, node, reset) ? node : nullptr);
    }
    vm::writeResult(result, answer);
}

void nativeFindPathToward(UObject* pawn, Frame& frame, void* result) {
    UObject* goal = vm::readArg<UObject*>(frame);
    const bool shortSearch = vm::readOptionalArg<uint32_t>(frame, 0) != 0;
    const bool reset = vm::readOptionalArg<uint32_t>(frame, 1) != 0;
    frame.endParms();
    UObject* answer = nullptr;
    if (currentWorld() && goal) {
        UObject* node = nullptr;
        answer = specialHandling(pawn, findPathTowardActor(pawn, goal, shortSearch, node, reset) ? node : nullptr);
    }
    vm::writeResult(result, answer);
}

void nativeFindBestInventoryPath(UObject* pawn, Frame& frame, void* result) {
    // A reference to the script's own variable: it holds the score to beat on entry and the new
    // score on success.
    float& minimum = readOutParam<float>(frame);
    const bool predict = vm::readArg<uint32_t>(frame) != 0;
    frame.endParms();
    UObject* answer = nullptr;
    World* world = currentWorld();
    if (world && world->level) {
        UObject* node = nullptr;
        const float w = findBestInventoryPath(pawn, node, predict, minimum);
        if (w > minimum) {
            // Raised before specialHandling is asked, so the script sees the better score even
            // when the node is then refused and the answer is null.
            minimum = w;
            answer = specialHandling(pawn, node);
        }
    }
    vm::writeResult(result, answer);
}

void nativeClearPaths(UObject* pawn, Frame& frame, void*) {
    // The script arguments are finished before the reset, which can itself run SpecialCost events.
    frame.endParms();
    clearRouteData(pawn);
}

void nativePickDestination(UObject* pawn, Frame& frame, void* result) {
    const bool reset = vm::readOptionalArg<uint32_t>(frame, 1) != 0;
    frame.endParms();
    if (reset) clearRouteData(pawn);
    vm::writeResult(result, static_cast<UObject*>(nullptr));
}

void registerRouteNatives() {
    // Script code calls natives by number, so each number must stay with its function.
    vm::registerNative(517, nativeFindPathToward);
    vm::registerNative(518, nativeFindPathTo);
    vm::registerNative(522, nativeClearPaths);
    vm::registerNative(525, nativePickDestination);
    vm::registerNative(540, nativeFindBestInventoryPath);
}

} // namespace vc
