#pragma once

#include "engine/core/math_types.h"

#include <cstdint>

// Which navigation point a pawn should move to next: backward searches from
// the goal over the level's reach specs toward a node the pawn can use as its
// next step, and a forward search for the most desirable item. All route
// state lives in the nodes' script properties, so scripts can read it after.
// Every route function puts the pawn back at its saved location.
namespace vc {

class UObject;
struct Frame;

// A short list of candidate nodes near a point, nearest first.
class RouteCache {
public:
    static constexpr int32_t kCapacity = 32;

    // Keys stay ascending; a new node goes before entries of an equal key; a
    // node past the end is dropped and a full list loses its last entry.
    void insert(UObject* node, int32_t key);
    void removeFirst();

    // Resets route data when asked and fills the two candidate lists.
    static void findStartNodes(RouteCache& start, UObject* pawn, const Vector& goal, RouteCache& goals, bool reset,
                               bool& startFound, bool skipGoals);
    // Drops candidates out of sight or out of reach; false when none is left.
    static bool pickStartNode(RouteCache& start, UObject* pawn, bool& atStart);
    // The links out of the first node become end points.
    static void addEndPoint(RouteCache& start, UObject* pawn);
    // Whether the point is reachable from the first node (the pawn stays there).
    static bool reachableFromStart(RouteCache& start, UObject* pawn, const Vector& point);
    // A cheaper candidate near the pawn may replace the next node.
    static void findShortcut(RouteCache& start, UObject* pawn, UObject*& next);

    UObject* nodes[kCapacity] = {};
    int32_t keys[kCapacity] = {};
    int32_t count = 0;
};

// Resets the route data of every node of the level's list.
void clearRouteData(UObject* pawn);
// The backward search from the origin to an end point.
bool searchRoute(UObject* pawn, UObject* origin, UObject*& endPoint, bool shortSearch, uint32_t reachFlags);
bool findPathToPoint(UObject* pawn, const Vector& point, bool shortSearch, UObject*& out, bool reset);
bool findPathTowardActor(UObject* pawn, UObject* goal, bool shortSearch, UObject*& out, bool reset);
float findBestInventoryPath(UObject* pawn, UObject*& out, bool predictRespawns, float minimumWeight);
// Lets the chosen node redirect the pawn.
UObject* specialHandling(UObject* pawn, UObject* node);

// The editor's path builder enters here: option 0 is a full search, flag 1 a reset.
bool findPathTowardForBuilder(UObject* pawn, UObject* goal, int32_t option, UObject*& out, int32_t flag);

// Natives 517 FindPathToward, 518 FindPathTo, 522 ClearPaths, 525
// FindRandomDest, 540 FindBestInventoryPath.
void nativeFindPathToward(UObject* pawn, Frame& frame, void* result);
void nativeFindPathTo(UObject* pawn, Frame& frame, void* result);
void nativeClearPaths(UObject* pawn, Frame& frame, void* result);
void nativePickDestination(UObject* pawn, Frame& frame, void* result);
void nativeFindBestInventoryPath(UObject* pawn, Frame& frame, void* result);
void registerRouteNatives();

} // namespace vc
