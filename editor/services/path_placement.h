#pragma once

#include "editor/services/path_builder.h"

#include <cstdint>

namespace vc {

class UClass;
class ULevel;

// The steps of the path build on one workspace, in the order the build runs
// them (tests drive them one by one).
class PathPlacement {
public:
    explicit PathPlacement(PathBuilder& builder);

    // The scout's settings for the whole build.
    void setUpScout();
    // A probe to expand at every live PathNode.
    void seedFromPathNodes();
    // The scout dropped at every live pawn and item, exploring from there.
    void seedFromPawnsAndItems();
    // Explores from every probe still to expand, new ones included.
    void expand();
    // Drops candidates with no floor below; merges close, mutually reachable ones.
    void groundAndMerge();
    // A PathNode at each remaining candidate; the candidates counted.
    int32_t placeNodes();
    // Every pawn of the level collides and blocks again.
    void blockWithPawns();

    UClass* pathNode = nullptr;

private:
    void explore(const Vector& walk);
    void walkAlong(const Vector& walk);
    bool seedAt(UObject* actor);
    void expandProbe(int32_t index);

    PathBuilder& b;
    UClass* pawn = nullptr;
    UClass* inventory = nullptr;
};

// Behind "paths build": explores the level's walkable space from its path
// nodes, pawns and items with the scout, and places a PathNode at every node
// candidate that survives merging. Returns the candidates counted, also when
// no PathNode could be made; 0 without a workspace or a scout. `counters`,
// when given, receives what the build did.
int32_t placePathNodes(ULevel* level, PathBuilder::Counters* counters = nullptr);

} // namespace vc
