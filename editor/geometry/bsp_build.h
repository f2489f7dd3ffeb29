#pragma once

#include "engine/resources/resource_classes.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace vc {

namespace geometry {

// Pieces cut while building; appending never moves the pieces already held.
using PolyStore = std::deque<Poly>;

// Builds the tree from the polygon list. Mode 0 keeps the surfaces (and
// compacts and builds the bounds afterwards, unless the caller builds them
// itself later), mode 1 starts afresh, any other mode appends an unlinked
// subtree after the existing nodes.
void buildBsp(UModel& model, int optimisation, int balance, int mode, bool withBounds = true);
// Builds the subtree of the list under the parent (type 0 back, 1 front, 3 root).
void buildNode(UModel& model, int32_t parent, int type, std::vector<Poly*> list, int optimisation,
               int balance, bool links, PolyStore& store);
// The index in the list of the splitter the build would take.
size_t chooseSplitter(const std::vector<Poly*>& list, int optimisation, int balance);

// Removes nodes that lost their polygon below node i, which the linking node
// (-1 for the root) names; clears the transient node flags.
void cleanupNodes(UModel& model, int32_t node, int32_t linking);
void cleanupFromRoot(UModel& model);

// Merges neighbouring convex pieces of one surface in the polygon list.
void mergeCoplanars(UModel& model, bool remapLinks, bool ignoreTextures);
// As above; a surface of at least `indexedFrom` pieces finds its touching pairs through a grid instead of
// trying every pair (the same merges in the same order).
void mergeCoplanars(UModel& model, bool remapLinks, bool ignoreTextures, size_t indexedFrom);
// Replaces the polygon list with the node polygons of the subtree at the node.
void bspToPolys(UModel& model, bool keepLinks, int32_t node);
// Appends the polygons of the subtree: node, front subtree, back subtree, coplanar chain.
void nodePolysToList(const UModel& model, int32_t node, std::vector<Poly>& list);
// Rebuilds the tree from its own polygons.
void rebuildFromPolys(UModel& model, int32_t node, int mode);

} // namespace geometry

// Rebuilds the bound, tree, compaction and bounds of a brush actor's model.
void rebuildBrushBsp(UObject* brushActor);

} // namespace vc
