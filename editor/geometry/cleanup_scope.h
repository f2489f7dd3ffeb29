#pragma once

#include "engine/resources/resource_classes.h"

#include <cstdint>
#include <vector>

namespace vc::geometry {

// While alive, a clean-up of the model from the root visits only the nodes
// added or emptied since the previous clean-up and the nodes above them: the
// same result as walking the whole tree, for a build that applies many brushes
// to one tree and cleans up after each. Meanwhile the tree may change only by
// addNode, the CSG filter's discards and clean-ups from the root.
class CleanupScope {
public:
    explicit CleanupScope(UModel& model);
    ~CleanupScope();
    CleanupScope(const CleanupScope&) = delete;
    CleanupScope& operator=(const CleanupScope&) = delete;
};

// What the open scope of a model knows of its tree.
struct TreeChanges {
    const UModel* model = nullptr;
    // The node that links to each node; valid once a whole clean-up has run.
    std::vector<int32_t> parent;
    bool parentsKnown = false;
    // Nodes added or emptied since the last clean-up.
    std::vector<int32_t> changed;
    TreeChanges* outer = nullptr;
};

// The open scope's record when it is the model's, else null.
TreeChanges* treeChanges(const UModel& model);
// Told by addNode (parent -1 when unlinked) and by the world pass when it empties a node (parent unchanged).
void noteNodeAdded(UModel& model, int32_t node, int32_t parent);
void noteNodeEmptied(UModel& model, int32_t node);

} // namespace vc::geometry
