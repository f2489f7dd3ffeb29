// The selection sub-dispatcher and its selection, hiding and clip verbs; the
// clipboard and placement verbs are in t3d_verbs.cpp.

#include "editor/app/editor.h"
#include "editor/app/viewport_overlays.h"
#include "editor/panels/actor_selection.h"
#include "engine/core/name.h"
#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <algorithm>
#include <cfloat>
#include <sstream>

namespace vc::editor {

namespace {

// Skips leading white space; blank text gives an empty string.
std::string firstWord(const std::string& text) {
    std::istringstream words(text);
    std::string word;
    words >> word;
    return word;
}

} // namespace

// Verbs match exactly, in lower case. The simple selection rules are worked out here and the rest
// go to a method each, whose result is passed on; an unknown verb fails and leaves the selection
// as it was.
bool Editor::selectionCommand(const std::string& verb, const std::string& rest) {
    if (verb == "selectall") {
        setSelection(visibleActors(actors));
        return true;
    }
    if (verb == "selectnone") {
        setSelection({});
        return true;
    }
    if (verb == "selectinvert") {
        const std::vector<UObject*> selected = selectedActors();
        setSelection(visibleUnselectedActors(actors, {selected.begin(), selected.end()}, builderBrush()));
        return true;
    }
    if (verb == "selectclass") {
        // An empty argument falls back to the primary actor's class; with no primary actor either,
        // the lookup ends in the failure below.
        const UClass* cls = !rest.empty() ? findClass(rest) : primaryActor ? primaryActor->objectClass : nullptr;
        if (!cls) {
            statusText = "no class " + rest;
            return false;
        }
        setSelection(visibleActorsOfClass(actors, cls));
        return true;
    }
    if (verb == "selectadd" || verb == "selecttoggle") {
        const std::string wanted = toLower(rest);
        // Names are compared without regard to case, and the first match in `actors` wins.
        const auto found = std::find_if(actors.begin(), actors.end(),
                                        [&](UObject* actor) { return toLower(actor->name.toString()) == wanted; });
        if (found == actors.end()) {
            statusText = "no actor " + rest;
            return false;
        }
        // Adding flips the actor only when it is not yet selected, so a repeated add changes
        // nothing; the toggle verb flips it either way.
        if (verb == "selecttoggle" || !isSelected(*found)) toggleSelected(*found);
        statusText = "selected " + std::to_string(selectedActors().size()) + " actors";
        return true;
    }
    if (verb == "boxselect") {
        std::istringstream words(rest);
        std::string view;
        // Coordinates missing from the line stay 0.
        float h1 = 0, v1 = 0, h2 = 0, v2 = 0;
        words >> view >> h1 >> v1 >> h2 >> v2;
        // Axes 0, 1, 2 are X, Y, Z: "top" spans 0 and 1, "side" spans 1 and 2, and another view
        // name spans 0 and 2.
        const int axisH = view == "side" ? 1 : 0;
        const int axisV = view == "top" ? 1 : 2;
        setSelection(visibleActorsInBox(actors, axisH, axisV, h1, v1, h2, v2));
        return true;
    }
    // One method serves both verbs, so it needs to be told which one was given.
    if (verb == "copy" || verb == "cut") return clipboardVerb(verb);
    if (verb == "paste") return pasteVerb(rest);
    if (verb == "addat") return addAtVerb(rest);
    if (verb == "exportt3d") return exportT3dVerb(rest);
    if (verb == "importt3d") return importT3dVerb(rest);
    if (verb == "hide") return hideVerb(rest);
    if (verb == "unhide") return unhideVerb();
    if (verb == "zclip") return zClipVerb(rest);
    if (verb == "gizmo") return gizmoVerb(rest);
    statusText = "unknown selection command " + verb;
    return false;
}

// A word that matches no kind, or no word, selects Move. Extrude is accepted only in face mode;
// elsewhere the call reports failure.
bool Editor::gizmoVerb(const std::string& rest) {
    const std::string word = firstWord(rest);
    if (word == "off") gizmoKind = GizmoKind::Off;
    else if (word == "rotate") gizmoKind = GizmoKind::Rotate;
    else if (word == "scale") gizmoKind = GizmoKind::Scale;
    else if (word == "extrude" && editMode == EditMode::Face) gizmoKind = GizmoKind::Extrude;
    else gizmoKind = GizmoKind::Move;
    if (word == "extrude" && editMode != EditMode::Face) {
        statusText = "extrude needs face mode";
        return false;
    }
    return true;
}

bool Editor::hideVerb(const std::string& rest) {
    // The argument must be exactly "unselected"; other text hides the selected actors. The
    // comparison with `!=` below covers both modes: false keeps the selected actors, true the
    // unselected ones. The builder brush and actors already hidden are left out, so the undo step
    // holds only actors that change.
    const bool unselected = rest == "unselected";
    const UObject* builder = builderBrush();
    std::vector<UObject*> hidden;
    for (UObject* actor : actors)
        if (isSelected(actor) != unselected && actor != builder && !isHiddenActor(actor)) hidden.push_back(actor);
    if (hidden.empty()) {
        statusText = "nothing to hide";
        return false;
    }
    // The step opens before the first write so that it can hold the actors' earlier state, and
    // closes after the last one.
    history.begin(level, hidden, unselected ? "Hide Unselected" : "Hide Selected");
    for (UObject* actor : hidden) writeBoolField(actor, offsets::Actor::bHiddenEd, true);
    history.commit();
    // Runs in both modes, so hiding the unselected actors also deselects those that remain in
    // view.
    setSelection({});
    statusText = "hid " + std::to_string(hidden.size()) + " actors";
    return true;
}

bool Editor::unhideVerb() {
    // The same list feeds the undo step, the writes and the count, so the three agree.
    const std::vector<UObject*> shown = hiddenActors(actors);
    if (shown.empty()) {
        statusText = "no hidden actors";
        return false;
    }
    history.begin(level, shown, "Show All Actors");
    for (UObject* actor : shown) writeBoolField(actor, offsets::Actor::bHiddenEd, false);
    history.commit();
    statusText = "showing " + std::to_string(shown.size()) + " hidden actors";
    return true;
}

bool Editor::zClipVerb(const std::string& rest) {
    const std::string word = firstWord(rest);
    if (word == "off") {
        zClipEnabled = false;
        return true;
    }
    if (word == "brush") {
        UObject* builder = builderBrush();
        if (!builder) return false;
        // The range starts inside out so that the first edge sets both ends. Edges between Z -64
        // and 128 give that range; a brush without edges leaves the minimum above the maximum, and
        // the test below then turns clipping off and reports failure.
        zClipMin = FLT_MAX;
        zClipMax = -FLT_MAX;
        for (const Segment& edge : brushWorldPolygons(builder)) {
            zClipMin = std::min({zClipMin, edge.a.Z, edge.b.Z});
            zClipMax = std::max({zClipMax, edge.a.Z, edge.b.Z});
        }
        zClipEnabled = zClipMax >= zClipMin;
        return zClipEnabled;
    }
    std::istringstream words(rest);
    words >> zClipMin >> zClipMax;
    zClipEnabled = true;
    return true;
}

} // namespace vc::editor
