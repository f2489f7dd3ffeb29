// The record of tree changes that lets a clean-up skip the parts of the tree no brush touched.

#include "editor/geometry/cleanup_scope.h"

namespace vc::geometry {
namespace {
TreeChanges* activeChanges = nullptr;
} // namespace

CleanupScope::CleanupScope(UModel& model) {
    activeChanges = new TreeChanges{&model, {}, false, {}, activeChanges};
}

CleanupScope::~CleanupScope() {
    TreeChanges* closing = activeChanges;
    activeChanges = closing->outer;
    // An outer scope of the same model missed what changed meanwhile: its next clean-up walks everything.
    for (TreeChanges* outer = activeChanges; outer; outer = outer->outer)
        if (outer->model == closing->model) {
            outer->parentsKnown = false;
            outer->changed.clear();
        }
    delete closing;
}

TreeChanges* treeChanges(const UModel& model) {
    // A scope opened for another model inside this one's must not hide this one's record.
    for (TreeChanges* changes = activeChanges; changes; changes = changes->outer)
        if (changes->model == &model) return changes;
    return nullptr;
}

void noteNodeAdded(UModel& model, int32_t node, int32_t parent) {
    TreeChanges* changes = treeChanges(model);
    if (!changes || !changes->parentsKnown || node < 0) return;
    if (changes->parent.size() < model.nodes.size()) changes->parent.resize(model.nodes.size(), -1);
    changes->parent[size_t(node)] = parent;
    changes->changed.push_back(node);
}

void noteNodeEmptied(UModel& model, int32_t node) {
    TreeChanges* changes = treeChanges(model);
    if (changes && changes->parentsKnown && node >= 0) changes->changed.push_back(node);
}

void noteTreeChanged(const UModel& model) {
    TreeChanges* changes = treeChanges(model);
    if (!changes) return;
    changes->parentsKnown = false;
    changes->changed.clear();
}

} // namespace vc::geometry
