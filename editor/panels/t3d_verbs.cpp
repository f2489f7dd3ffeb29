// The clipboard and placement verbs of the selection sub-dispatcher, the T3D
// file verbs and the File menu's T3D submenus.

#include "editor/app/editor.h"
#include "editor/app/grid_snap.h"
#include "editor/services/t3d_export.h"
#include "editor/services/t3d_import.h"
#include "engine/core/class.h"
#include "engine/core/file_replace.h"
#include "engine/core/object.h"
#include "engine/core/registry.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <SDL2/SDL.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace vc::editor {

void setSystemClipboardText(const std::string& text) {
    SDL_SetClipboardText(text.c_str());
}

// SDL hands over an allocated string that the caller must release with SDL_free, so the text is
// copied first. A null result becomes an empty string.
std::string systemClipboardText() {
    char* text = SDL_GetClipboardText();
    std::string copy = text ? text : "";
    SDL_free(text);
    return copy;
}

// Serves both cut and copy; the verb also fills the message. For a cut the text is exported before
// "delete" runs, because the actors must still exist to be written, and the result is then that of
// the delete command.
bool Editor::clipboardVerb(const std::string& verb) {
    const std::vector<UObject*> list = deletableSelection();
    if (list.empty()) {
        statusText = "nothing to " + verb;
        return false;
    }
    setClipboardText(exportT3dMap(list));
    statusText = "copied " + std::to_string(list.size()) + " actors";
    if (verb == "cut") return command("delete");
    return true;
}

bool Editor::pasteVerb(const std::string& rest) {
    // The clipboard reader is a replaceable callable; when none is set the text is empty and the
    // verb ends at the next test.
    const std::string text = getClipboardText ? getClipboardText() : std::string();
    if (text.find("Begin Actor") == std::string::npos) {
        statusText = "clipboard has no T3D actors";
        return false;
    }
    if (!level) {
        statusText = "nothing pasted";
        return false;
    }
    // Opened before the import so that the new actors, their move and the mover refresh form one
    // undo step. Each way out from here must either cancel or commit it.
    history.begin(level, {}, "Paste");
    const std::vector<UObject*> pasted = importT3d(level, text, false);
    if (pasted.empty()) {
        history.cancel();
        statusText = "nothing pasted";
        return false;
    }
    std::istringstream words(rest);
    Vector point;
    // The point is optional: unless all three numbers parse, the actors stay where the import put
    // them.
    if (words >> point.X >> point.Y >> point.Z) {
        const Vector to = snapToGrid(point);
        const Vector from = readField<Vector>(pasted.front(), offsets::Actor::Location);
        // The first actor lands on the snapped point and the rest move by the same offset, which
        // keeps the layout. With the first at (100,0,0) and the target (160,32,0), the offset is
        // (60,32,0) and an actor at (100,64,0) goes to (160,96,0).
        const Vector offset{to.X - from.X, to.Y - from.Y, to.Z - from.Z};
        for (UObject* actor : pasted) {
            const Vector at = readField<Vector>(actor, offsets::Actor::Location);
            writeField(actor, offsets::Actor::Location, Vector{at.X + offset.X, at.Y + offset.Y, at.Z + offset.Z});
        }
    }
    // A mover's keys follow its new place, as with every other placement.
    for (UObject* actor : pasted) refreshMover(actor);
    history.commit();
    refreshActorList();
    setSelection(pasted);
    statusText = "pasted " + std::to_string(pasted.size()) + " actors";
    return true;
}

bool Editor::addAtVerb(const std::string& rest) {
    std::istringstream words(rest);
    std::string name;
    Vector point;
    words >> name >> point.X >> point.Y >> point.Z;
    UClass* cls = name.empty() ? nullptr : findClass(name);
    // The class must exist, have the lowest bit of classFlags clear and descend from the actor
    // class.
    const bool placeable = cls && !(cls->classFlags & 1u) && actorClass && cls->isChildOf(actorClass);
    if (!placeable || !level) {
        statusText = "cannot add " + name;
        return false;
    }
    history.begin(level, {}, "Add " + cls->name.toString());
    // Only the camera's yaw is taken over, so a tilted view does not tilt the new actor.
    UObject* actor = spawnActor(cls, snapToGrid(point), Rotator{0, cameraRotation.Yaw, 0}, nullptr);
    if (!actor) {
        history.cancel();
        statusText = "cannot add " + name;
        return false;
    }
    history.commit();
    refreshActorList();
    selectActor(actor);
    statusText = "added " + actor->name.toString();
    return true;
}

bool Editor::exportT3dVerb(const std::string& rest) {
    std::istringstream words(rest);
    std::string path, which;
    words >> path >> which;
    // Any second word other than "selected", or none, exports the whole actor list.
    const std::vector<UObject*> list = which == "selected" ? selectedActors() : actors;
    const std::string text = exportT3dMap(list);
    // Written beside the path and renamed over it, so a failed write keeps the old file.
    if (path.empty() ||
        !replaceFileBytes(path, {reinterpret_cast<const uint8_t*>(text.data()), text.size()})) {
        statusText = "cannot write " + path;
        return false;
    }
    statusText = "exported " + std::to_string(list.size()) + " actors to " + path;
    return true;
}

bool Editor::importT3dVerb(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string text;
    if (!path.empty() && file) text.assign(std::istreambuf_iterator<char>(file), {});
    // The reading and the actor check come before newMap, so a failure there leaves the open map
    // untouched.
    if (path.empty() || !file || file.bad()) {
        statusText = "cannot read " + path;
        return false;
    }
    // Nothing to import: the open map stays.
    if (text.find("Begin Actor") == std::string::npos) {
        statusText = "imported 0 actors from " + path;
        return false;
    }
    // "maps/Arena.t3d" gives the map name "Arena"; if the open map or a known linker already has
    // that name, it becomes "Arena_Import".
    std::string name = std::filesystem::path(path).stem().string();
    if (name == mapName || objects::findLinker(Name(name))) name += "_Import";
    if (!newMap(name)) return false;
    // The level is read after newMap, so the actors go into the new map.
    const size_t count = importT3d(level, text, true).size();
    refreshActorList();
    cameraToPlayerStart();
    command("rebuild");
    // Set after the rebuild, so that this message is the one that remains.
    statusText = "imported " + std::to_string(count) + " actors from " + path;
    return count >= 1;
}

} // namespace vc::editor
