// The record of tree changes that lets a clean-up skip the parts of the tree no brush touched.

#include "editor/geometry/cleanup_scope.h"

namespace vc::geometry {
namespace {
// Top of a stack of open scopes, linked through outer; null when none is open.
TreeChanges* activeChanges = nullptr;
} // namespace

CleanupScope::CleanupScope(UModel& model) {
    activeChanges = new TreeChanges{&model, {}, false, {}, activeChanges};
}

// Pops the top record, whichever scope made it, so scopes must end in reverse order of opening.
CleanupScope::~CleanupScope() {
    TreeChanges* outer = activeChanges->outer;
    delete activeChanges;
    activeChanges = outer;
}

TreeChanges* treeChanges(const UModel& model) {
    // Only the innermost scope is compared; an outer one for this model is not searched.
    return activeChanges && activeChanges->model == &model ? activeChanges : nullptr;
}

void noteNodeAdded(UModel& model, int32_t node, int32_t parent) {
    TreeChanges* changes = treeChanges(model);
    if (!changes || !changes->parentsKnown || node < 0) return;
    // The node must already be in model.nodes, or the write below would be out of range; skipped
    // entries read -1, unlinked.
    if (changes->parent.size() < model.nodes.size()) changes->parent.resize(model.nodes.size(), -1);
    changes->parent[size_t(node)] = parent;
    changes->changed.push_back(node);
}

void noteNodeEmptied(UModel& model, int32_t node) {
    TreeChanges* changes = treeChanges(model);
    if (changes && changes->parentsKnown && node >= 0) changes->changed.push_back(node);
}

} // namespace vc::geometry
