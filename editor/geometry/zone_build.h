#pragma once

#include "engine/resources/resource_classes.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace vc {

// One opening between two leaves, in the plane of the node that produced it.
struct PortalRecord {
    Poly poly;
    int32_t iFrontLeaf = -1;
    int32_t iBackLeaf = -1;
    // Indices into the portal storage, -1 ends a list.
    int32_t NextAll = -1;
    int32_t NextOfFront = -1;
    int32_t NextOfBack = -1;
    int32_t iPortalSurf = -1;
};

// The working state of one zone build: leaves, portals and their lists.
struct ZoneBuildState {
    using Callback = void (ZoneBuildState::*)(Poly& poly, int32_t frontLeaf, int32_t backLeaf,
                                              int32_t polyNode, int32_t head);

    UModel* Model = nullptr;
    // Ancestors of the node being processed; 0x40000000 marks a walk to the back.
    std::vector<int32_t> NodeStack;
    // Appending never moves the records.
    std::deque<PortalRecord> Portals;
    int32_t AllPortals = -1;
    std::vector<int32_t> LeafPortals;
    std::vector<std::vector<UObject*>> LeafActors;
    int32_t CurrentPortalSurf = -1;

    void buildLeaves(int32_t node, bool outside);
    void buildPortals(int32_t node);
    void clipToRegion(int32_t node, Poly poly, size_t from = 0);
    void filterPortalPoly(int pass, int32_t polyNode, int32_t head, int32_t leaf, int32_t child, Poly poly,
                          Callback callback, int32_t backLeaf);
    void addPortal(Poly& poly, int32_t frontLeaf, int32_t backLeaf, int32_t polyNode, int32_t head);
    void markPortalPair(Poly& poly, int32_t frontLeaf, int32_t backLeaf, int32_t polyNode, int32_t head);
    void addZonedFragment(Poly& poly, int32_t frontLeaf, int32_t backLeaf, int32_t polyNode, int32_t head);
    void assignNodeZones(int32_t node);
    // The zones of the faces in the node's chain, from the fragments of each through the tree.
    void zoneChain(int32_t node);
    // Joins the leaves no plain opening separates and numbers the zones 1..63.
    void groupZones();

    // Whether the segment start..end, walked from the node with the given side, stays in empty space;
    // otherwise hit is where it enters solid space. Zone portals and invisible faces count as solid.
    bool traceSolid(int32_t node, bool outside, Vector start, Vector end, Vector& hit);
    // Lists the static light in its own leaf (leaf -1) or, through an opening, in the leaf given, and
    // spreads it through the openings within its reach that the view through clip (when given) sees.
    void filterLightToLeaves(UObject* light, int32_t leaf, const Poly* clip);
    // Lists the volumetric light in every leaf its sphere touches below the node; the parent's slot
    // names the leaf when the node is none.
    void filterVolumeToLeaves(UObject* actor, int32_t node, int32_t parent, int slot);
    // Calls of filterLightToLeaves in this build, for the benchmarks.
    uint64_t LightFilterCalls = 0;

    // Marks of the walk in progress, so a damaged tree is walked once per node.
    std::vector<uint8_t> Entered;
    // True the first time the node is met by the walk in progress.
    bool enter(int32_t node);
};

// The steps that bind zone actors and list lights per leaf (bindZoneActors and
// buildLeafLists by default); they run while the build state is alive and do
// nothing without a level.
using ZoneBuildHook = void (*)(UObject* level, ZoneBuildState& state);
extern ZoneBuildHook zoneActorsHook;
extern ZoneBuildHook leafListsHook;

// Divides the model's empty space into leaves and zones (the level may be null); then the bounds, unless
// the caller builds them itself afterwards (they are made afresh from the tree, so once is enough).
void buildZones(UObject* level, UModel& model, bool withBounds = true);

} // namespace vc
