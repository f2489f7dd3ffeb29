// The verbs the dispatcher carries out itself on maps and actors: saving and
// playing, undo and redo, selecting, moving and turning, setting a property,
// and adding, duplicating and deleting actors. Each checks first, runs inside
// one undo step where it changes the level, and leaves its reply in
// statusText.

#include "editor/app/command_verbs.h"
#include "editor/app/editor.h"
#include "engine/core/class.h"
#include "engine/core/directories.h"
#include "engine/core/erasure.h"
#include "engine/core/name.h"
#include "engine/core/property.h"
#include "engine/core/saturating.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vc::editor {

// This only composes the path; it does not create the folder.
std::filesystem::path userMapsDir() {
    return userDataDirectory() / "Maps";
}

bool matchesPresetName(std::string_view preset, std::string_view text) {
    return equalsIgnoreCase(preset, text);
}

// A full turn is 65536 units, and the mask keeps the low 16 bits so that any angle lands in one
// turn. 16384 gives pi/2; -16384 becomes 49152 and gives 3 pi/2. Converting to unsigned first
// makes the wrap of negative angles well defined.
double rotatorRadians(int32_t angle) {
    return double(uint32_t(angle) & 0xFFFFu) * 2.0 * std::numbers::pi / 65536.0;
}

// --- Map verbs -------------------------------------------------------------

bool Editor::builderVerb() {
    // Success is judged by whether an actor is selected afterwards, which covers a level with no
    // builder brush.
    selectActor(builderBrush());
    return selectedActor != nullptr;
}

bool Editor::newVerb(const std::string& rest) {
    return newMap(rest.empty() ? "Untitled" : rest);
}

bool Editor::saveVerb() {
    if (!mapPath.empty()) return saveMapFile(mapPath);
    // A level with no file of its own yet never replaces one already there.
    const std::filesystem::path path = firstSavePath();
    std::error_code error;
    // A failed lookup counts as "already there": when it is unknown whether the file exists, the
    // save is refused.
    if (std::filesystem::exists(path, error) || error) {
        statusText = path.filename().string() + " is already in the Maps folder: save as another name";
        return false;
    }
    return saveMapFile(path);
}

bool Editor::saveAsVerb(const std::string& rest) {
    if (rest.empty()) {
        statusText = "saveas needs a name";
        return false;
    }
    // Text with a slash is taken as a path as it stands, with no extension added. A plain name
    // such as Town becomes Town.vkm in the user's maps folder.
    const std::filesystem::path path =
        rest.find('/') != std::string::npos ? std::filesystem::path(rest) : userMapsDir() / (rest + ".vkm");
    // The map takes its new name only after the file is written, so a failed save leaves the old
    // name in place.
    if (!saveMapFile(path)) return false;
    mapName = path.stem().string();
    return true;
}

bool Editor::playVerb() {
    // Saving first makes the file that is played match the level being edited; a failed save stops
    // here. mapPath is read only after the save.
    if (!command("save")) return false;
    playMap(mapPath);
    return true;
}

// --- Undo verbs ------------------------------------------------------------

namespace {

// The history step is an argument and so has already been applied when this body runs, which lets
// the refresh see the new geometry. The component selection is dropped even when there was nothing
// to undo.
bool historyVerb(Editor& editor, const char* verb, bool applied) {
    // The views follow whatever the history holds now, also when it held nothing.
    editor.refreshAfterGeometryChange();
    editor.componentSelection.clear();
    editor.statusText = applied ? std::string(verb) + " done" : std::string("nothing to ") + verb;
    return applied;
}

} // namespace

bool Editor::undoVerb() {
    return historyVerb(*this, "undo", history.undo());
}

bool Editor::redoVerb() {
    return historyVerb(*this, "redo", history.redo());
}

// --- Selection and transforms ----------------------------------------------

bool Editor::selectVerb(const std::string& rest) {
    // Both sides are lowercased, so case does not matter, and the first match in the actor list
    // wins.
    const std::string wanted = toLower(rest);
    for (UObject* actor : actors) {
        if (toLower(actor->name.toString()) != wanted) continue;
        selectActor(actor);
        focusSelection();
        return true;
    }
    statusText = "no actor " + rest;
    return false;
}

bool Editor::moveVerb(const std::string& verb, const std::string& rest) {
    if (!selectedActor) return false;
    const auto [x, y, z] = readNumbers<float, 3>(rest, {0, 0, 0});
    // The same list goes to the history and to the mover refresh below, so the two cover the same
    // actors. The refresh comes before the commit and stays within the step.
    const std::vector<UObject*> moved = selectedActors();
    history.begin(level, moved, (verb == "rotate" ? "Rotate " : "Move ") + selectedActor->name.toString());
    if (verb == "rotate") {
        // Typed angles may be anything: they saturate rather than overflow.
        rotateSelectionBy({saturatingInt(x), saturatingInt(y), saturatingInt(z)});
    } else if (verb == "moveto") {
        // The target is turned into an offset from the primary actor, which is then used for the
        // selection: with that actor at X 100, "moveto" with X 160 gives an offset of 60.
        const Vector at = readField<Vector>(selectedActor, offsets::Actor::Location);
        moveSelectionBy({x - at.X, y - at.Y, z - at.Z});
    } else {
        moveSelectionBy({x, y, z});
    }
    for (UObject* actor : moved)
        refreshMover(actor);
    history.commit();
    return true;
}

bool Editor::setVerb(const std::string& rest) {
    if (!selectedActor || !selectedActor->objectClass) return false;
    // Taking the minimum turns "not found" into the end of the text. For "Tag  Foo" the word ends
    // at 3 and the value starts at 5; for "Tag" alone both are 3 and the value is empty.
    const size_t wordEnd = std::min(rest.find_first_of(" \t\r\n\v\f"), rest.size());
    const std::string word = rest.substr(0, wordEnd);
    const size_t valueStart = std::min(rest.find_first_not_of(' ', wordEnd), rest.size());
    // Only names already known can name a property; a typed word is not interned.
    const Name name = findName(word);
    UProperty* property = name.isNone() ? nullptr : selectedActor->objectClass->findProperty(name);
    if (!property) return false;
    return setPropertyText(selectedActor, property, 0, rest.substr(valueStart));
}

// --- Actor creation --------------------------------------------------------

bool Editor::addVerb(const std::string& rest) {
    UClass* cls = rest.empty() ? nullptr : findClass(rest);
    // The order matters: cls is tested for null before its flags and parents are read. The class
    // must be a concrete kind of actor, and a level must be open.
    if (!cls || (cls->classFlags & ClassFlags::Abstract) || !actorClass || !cls->isChildOf(actorClass) || !level) {
        statusText = "cannot add " + rest;
        return false;
    }
    history.begin(level, {}, "Add " + cls->name.toString());
    const double pitch = rotatorRadians(cameraRotation.Pitch), yaw = rotatorRadians(cameraRotation.Yaw);
    // Places the actor 256 units in front of the camera along its view. With pitch 0 and yaw 16384
    // that is the camera's position with 256 added to Y.
    const Vector location{float(cameraLocation.X + 256.0 * std::cos(pitch) * std::cos(yaw)),
                          float(cameraLocation.Y + 256.0 * std::cos(pitch) * std::sin(yaw)),
                          float(cameraLocation.Z + 256.0 * std::sin(pitch))};
    // Only the camera's yaw is passed on, so looking up or down does not tilt the new actor.
    UObject* actor = spawnActor(cls, location, Rotator{0, cameraRotation.Yaw, 0}, nullptr);
    history.commit();
    refreshActorList();
    selectActor(actor);
    statusText = "added " + actor->name.toString();
    return true;
}

bool Editor::duplicateVerb() {
    // The level info actor is not duplicated: as the primary selection it refuses the verb, and
    // elsewhere in the selection the loop skips it.
    UObject* info = levelInfoActor();
    if (!selectedActor || selectedActor == info) return false;
    history.begin(level, {}, "Duplicate " + selectedActor->name.toString());
    std::vector<UObject*> copies;
    UObject* primaryCopy = nullptr;
    for (UObject* actor : selectedActors()) {
        if (actor == info) continue;
        const Vector at = readField<Vector>(actor, offsets::Actor::Location);
        // Each copy is shifted by 32 in X and Y and keeps its height, so (100, 50, 0) gives (132,
        // 82, 0). The source actor is passed along as the last argument.
        UObject* copy = spawnActor(actor->objectClass, {at.X + 32, at.Y + 32, at.Z},
                                   readField<Rotator>(actor, offsets::Actor::Rotation), actor);
        if (actor == selectedActor) primaryCopy = copy;
        copies.push_back(copy);
    }
    history.commit();
    refreshActorList();
    // The copy of the primary actor becomes the new primary, then the other copies join the
    // selection, so a following move acts on the copies and not the originals.
    selectActor(primaryCopy);
    selection.insert(copies.begin(), copies.end());
    statusText = copies.size() == 1 ? "duplicated as " + copies[0]->name.toString()
                                    : "duplicated " + std::to_string(copies.size()) + " actors";
    return true;
}

bool Editor::deleteVerb() {
    const std::vector<UObject*> doomed = deletableSelection();
    if (doomed.empty()) {
        statusText = "cannot delete this actor";
        return false;
    }
    // The description is made once, before anything is removed, and serves both the undo step and
    // the status text.
    const std::string description =
        doomed.size() == 1 ? doomed[0]->name.toString() : std::to_string(doomed.size()) + " actors";
    history.begin(level, doomed, "Delete " + description);
    // They stay registered, so that undo can bring them back.
    const std::unordered_set<UObject*> gone(doomed.begin(), doomed.end());
    // The remaining actors keep their order in the level; the set makes each lookup quick however
    // many are deleted.
    std::erase_if(level->actors, [&](UObject* actor) { return gone.count(actor) != 0; });
    for (UObject* actor : doomed)
        objects::markPendingKill(actor);
    // The removal from the level and the pending kill marks fall in one step, so a single undo
    // covers both.
    history.commit();
    refreshActorList();
    statusText = "deleted " + description;
    return true;
}

} // namespace vc::editor
