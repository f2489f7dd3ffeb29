// The actor selection: its primitives, the editor-only hiding of actors and
// the top view's height clip.

#include "editor/panels/actor_selection.h"

#include "editor/app/editor.h"
#include "engine/core/class.h"
#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <algorithm>

namespace vc::editor {

bool isHiddenActor(const UObject* actor) {
    return readBoolField(actor, offsets::Actor::bHiddenEd);
}

std::vector<UObject*> visibleActors(const std::vector<UObject*>& list) {
    std::vector<UObject*> kept;
    for (UObject* actor : list)
        if (!isHiddenActor(actor)) kept.push_back(actor);
    return kept;
}

// Reads the class of every entry, so the list must hold no null.
std::vector<UObject*> visibleActorsOfClass(const std::vector<UObject*>& list, const UClass* cls) {
    std::vector<UObject*> kept;
    for (UObject* actor : list)
        if (actor->objectClass == cls && !isHiddenActor(actor)) kept.push_back(actor);
    return kept;
}

// The excluded actor is left out even when it is visible and unselected.
std::vector<UObject*> visibleUnselectedActors(const std::vector<UObject*>& list,
                                              const std::unordered_set<UObject*>& selected, const UObject* excluded) {
    std::vector<UObject*> kept;
    for (UObject* actor : list)
        if (actor != excluded && !isHiddenActor(actor) && !selected.count(actor)) kept.push_back(actor);
    return kept;
}

namespace {

} // namespace

// Only an actor's Location is tested, not its extent: a large brush whose location lies outside
// the box is not picked.
std::vector<UObject*> visibleActorsInBox(const std::vector<UObject*>& list, int axisH, int axisV, float h1, float v1,
                                         float h2, float v2) {
    const float hMin = std::min(h1, h2), hMax = std::max(h1, h2);
    const float vMin = std::min(v1, v2), vMax = std::max(v1, v2);
    std::vector<UObject*> kept;
    for (UObject* actor : list) {
        if (isHiddenActor(actor)) continue;
        const Vector at = readField<Vector>(actor, offsets::Actor::Location);
        const float h = axisOf(at, axisH), v = axisOf(at, axisV);
        if (h >= hMin && h <= hMax && v >= vMin && v <= vMax) kept.push_back(actor);
    }
    return kept;
}

std::vector<UObject*> hiddenActors(const std::vector<UObject*>& list) {
    std::vector<UObject*> kept;
    for (UObject* actor : list) {
        if (!isHiddenActor(actor)) continue;
        // The class's default object carries the flag that new actors start with. An actor hidden
        // by that default is left out, while one whose class has no default object, or one without
        // values to read, is kept.
        const UObject* defaults = actor->objectClass ? actor->objectClass->defaultObject.get() : nullptr;
        if (!defaults || !defaults->values || !isHiddenActor(defaults)) kept.push_back(actor);
    }
    return kept;
}

bool clipSegmentToZRange(Vector& p0, Vector& p1, float zMin, float zMax) {
    // Both ends are interpolated from these copies, because p0 may already be overwritten when p1
    // is computed.
    const Vector a = p0, b = p1;
    const bool aBelow = a.Z < zMin, aAbove = a.Z > zMax;
    const bool bBelow = b.Z < zMin, bAbove = b.Z > zMax;
    // Ends beyond opposite bounds are not rejected: such a segment crosses the whole range and has
    // both ends cut below.
    if ((aBelow && bBelow) || (aAbove && bAbove)) return false;
    // Only reached when the ends straddle the bound, so b.Z - a.Z is not 0.
    auto at = [&](float bound) {
        // For a.Z = 0, b.Z = 100 and a bound of 25, t is 0.25, so the cut point lies a quarter of
        // the way from a to b.
        const float t = (bound - a.Z) / (b.Z - a.Z);
        return Vector{a.X + t * (b.X - a.X), a.Y + t * (b.Y - a.Y), a.Z + t * (b.Z - a.Z)};
    };
    if (aBelow) p0 = at(zMin);
    else if (aAbove) p0 = at(zMax);
    if (bBelow) p1 = at(zMin);
    else if (bAbove) p1 = at(zMax);
    return true;
}

// The primary actor counts as selected even when the set does not contain it.
bool Editor::isSelected(UObject* actor) const {
    return actor && (actor == primaryActor || selectionSet.count(actor) != 0);
}

// Walks the level's actor list rather than the set, so the result has a stable order and omits a
// selected actor that the level list no longer holds.
std::vector<UObject*> Editor::selectedActors() const {
    std::vector<UObject*> list;
    if (!primaryActor && selectionSet.empty()) return list;
    for (UObject* actor : actors)
        if (isSelected(actor)) list.push_back(actor);
    return list;
}

// The level info and the builder brush can be selected but must survive a delete, so the result
// may be empty although something is selected.
std::vector<UObject*> Editor::deletableSelection() const {
    std::vector<UObject*> list = selectedActors();
    const UObject* info = levelInfoActor();
    const UObject* builder = builderBrush();
    std::erase_if(list, [&](UObject* actor) { return actor == info || actor == builder; });
    return list;
}

void Editor::moveSelectionBy(const Vector& offset) {
    // Uses the full selection, so the builder brush moves as well, unlike with deletableSelection.
    for (UObject* actor : selectedActors()) {
        const Vector at = readField<Vector>(actor, offsets::Actor::Location);
        writeField(actor, offsets::Actor::Location, Vector{at.X + offset.X, at.Y + offset.Y, at.Z + offset.Z});
        // Polygons cached before the move must not be used for the new place.
        brushPolygonCache.drop(actor);
    }
}

void Editor::rotateSelectionBy(const Rotator& rotation) {
    // Plain 32-bit addition without folding to a turn; computed unsigned so
    // that a sum past the int range wraps instead of being undefined.
    auto add = [](int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); };
    // A yaw of 65000 turned by 1000 is stored as 66000; 2147483647 plus 1 becomes -2147483648.
    for (UObject* actor : selectedActors()) {
        const Rotator at = readField<Rotator>(actor, offsets::Actor::Rotation);
        writeField(actor, offsets::Actor::Rotation,
                   Rotator{add(at.Pitch, rotation.Pitch), add(at.Yaw, rotation.Yaw), add(at.Roll, rotation.Roll)});
        brushPolygonCache.drop(actor);
    }
}

void Editor::toggleSelected(UObject* actor) {
    if (!actor) return;
    selectionChanged = true;
    // The value being edited may belong to an actor that leaves the selection.
    propertyEditId = 0;
    if (!isSelected(actor)) {
        selectionSet.insert(actor);
        primaryActor = actor;
        return;
    }
    selectionSet.erase(actor);
    // Removing a secondary actor leaves the primary alone. Removing the primary hands its role to
    // the first actor in level order that is still in the set, or leaves it null when the set has
    // none.
    if (primaryActor != actor) return;
    primaryActor = nullptr;
    for (UObject* other : actors)
        if (selectionSet.count(other)) {
            primaryActor = other;
            break;
        }
}

void Editor::clickSelect(UObject* actor, bool toggle) {
    if (toggle) toggleSelected(actor);
    else selectActor(actor);
}

void Editor::setSelection(const std::vector<UObject*>& list) {
    // The current primary is kept if the new list contains it; otherwise the first entry takes
    // over, and an empty list leaves none.
    UObject* primary = nullptr;
    if (primaryActor && std::find(list.begin(), list.end(), primaryActor) != list.end()) primary = primaryActor;
    else if (!list.empty()) primary = list.front();
    selectActor(primary);
    // Inserted after selectActor, so the whole list is in the set whatever that call left there.
    // The set folds duplicates, and the status counts distinct actors.
    selectionSet.insert(list.begin(), list.end());
    statusText = "selected " + std::to_string(selectionSet.size()) + " actors";
}

namespace {

// Axis 2 is Z, so a view using neither axis as Z looks along the height.
bool isTopView(const OrthoView& view) {
    return view.axisU != 2 && view.axisV != 2;
}

} // namespace

// The hidden flag applies in every view, the height clip only in the top view and never to
// brushes. The bounds belong to the range: with 0 to 256, an actor at 256 stays visible.
bool Editor::isHiddenInView(UObject* actor, const OrthoView& view) const {
    if (isHiddenActor(actor)) return true;
    if (!zClipEnabled || !isTopView(view) || isBrushActor(actor)) return false;
    const float z = readField<Vector>(actor, offsets::Actor::Location).Z;
    return z < zClipMin || z > zClipMax;
}

// Shortens the caller's endpoints in place when the clip applies; false means that nothing of the
// segment is left to draw.
bool Editor::zClipAccepts(const OrthoView& view, Vector& a, Vector& b) const {
    if (!zClipEnabled || !isTopView(view)) return true;
    return clipSegmentToZRange(a, b, zClipMin, zClipMax);
}

} // namespace vc::editor
