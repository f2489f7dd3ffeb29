// The editor's small operations on the current level that commands, panes,
// browsers and the map lifecycle share: the actor list and selection, class
// lookup, new actors, the class tree, the camera jumps, and the actors'
// regions kept aside while a map is open.

#include "editor/app/command_verbs.h"
#include "editor/app/editor.h"
#include "editor/geometry/brush_actors.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/linker.h"
#include "engine/core/registry.h"
#include "engine/core/vector_ops.h"
#include "engine/render/scene_renderer.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/bsp_collision.h"

#include <algorithm>
#include <cmath>

namespace vc::editor {
namespace {

using vector_ops::operator+;
using vector_ops::operator*;

constexpr uint32_t kNewActorFlags = 0x70001;
// The object flag of a stored state frame, which a copy does not have.
constexpr uint32_t kStateFrameFlag = 0x02000000;
// Focus puts the camera this far behind the actor, and keeps it this far
// from a wall in between.
constexpr float kFocusDistance = 256.0f;
constexpr float kFocusWallGap = 16.0f;
// A trace from an actor that pokes into a wall starts in solid space.
constexpr uint8_t kIgnoreStartSolid = 0x10;

void clearZone(UObject* actor) {
    PointRegion region = readField<PointRegion>(actor, offsets::Actor::Region);
    region.zone = nullptr;
    writeField(actor, offsets::Actor::Region, region);
}

} // namespace

bool Editor::countsAsActor(const UObject* actor) {
    static const Name actorName("Actor");
    return actor && !actor->pendingKill && actor->values && actor->isAName(actorName);
}

void Editor::refreshActorList() {
    actors.clear();
    // Without a map the list stays empty; the commands that refresh it still run.
    if (level)
        for (UObject* actor : level->actors)
            if (countsAsActor(actor)) actors.push_back(actor);
    if (selectedActor == nullptr && selection.empty()) return;
    // Pending-kill actors are not in the list, so the list alone decides.
    // Usually every selected actor is still there: counting them spares
    // building a set of the whole list. A damaged level may list an actor
    // twice, so a killed one is looked for as well.
    bool primaryListed = selectedActor == nullptr;
    size_t selectedListed = 0;
    for (UObject* actor : actors) {
        if (actor == selectedActor) primaryListed = true;
        if (selection.count(actor)) ++selectedListed;
    }
    if (primaryListed && selectedListed == selection.size() &&
        std::none_of(selection.begin(), selection.end(),
                     [](const UObject* actor) { return actor->pendingKill; }))
        return;
    const std::unordered_set<UObject*> listed(actors.begin(), actors.end());
    if (!primaryListed) selectedActor = nullptr;
    std::erase_if(selection, [&](UObject* actor) { return !listed.count(actor); });
}

UClass* Editor::findClass(const std::string& name) {
    if (name.find('.') != std::string::npos) return objects::findClass(name);
    for (const char* prefix : {"Gorvane.", "Engine.", ""})
        if (UClass* cls = objects::findClass(prefix + name)) return cls;
    return nullptr;
}

UObject* Editor::spawnActor(UClass* cls, const Vector& location, const Rotator& rotation,
                            UObject* templateActor) {
    objects::flushLoadQueue();
    UObject* package = level->outermost();
    const uint32_t flags = templateActor ? templateActor->objectFlags & ~kStateFrameFlag : kNewActorFlags;
    UObject* actor = objects::constructObject(cls, package, Name(), flags);
    actor->loaded = true;
    if (templateActor && templateActor->values && actor->values) {
        cls->copyValues(actor->values, templateActor->values);
        // The copied block names the template; it must name the new actor.
        actor->syncIntrinsicProperties();
    }
    writeField(actor, offsets::Actor::Location, location);
    writeField(actor, offsets::Actor::Rotation, rotation);
    writeField(actor, offsets::Actor::Level, level->actors.empty() ? nullptr : level->actors[0]);
    clearZone(actor);

    auto* templateModel =
        templateActor && isBrushActor(templateActor)
            ? dynamic_cast<UModel*>(readField<UObject*>(templateActor, offsets::Actor::Brush))
            : nullptr;
    if (templateModel) {
        // The copy never shares the template's model or polygons.
        auto* model = dynamic_cast<UModel*>(objects::constructObject(templateModel->objectClass, package,
                                                                     Name(), templateModel->objectFlags));
        auto* polys = dynamic_cast<UPolys*>(
            objects::constructObject(objects::findClass("Engine.Polys"), package, Name(), kNewActorFlags));
        if (model && polys) {
            model->loaded = true;
            polys->loaded = true;
            if (templateModel->polys) polys->polys = templateModel->polys->polys;
            model->polys = polys;
            geometry::refreshBounds(*model);
            writeField(actor, offsets::Actor::Brush, static_cast<UObject*>(model));
        } else {
            writeField(actor, offsets::Actor::Brush, static_cast<UObject*>(nullptr));
        }
    }
    level->actors.push_back(actor);
    return actor;
}

void Editor::buildClassList() {
    classChildren.clear();
    for (UObject* object : objects::allObjects()) {
        auto* cls = dynamic_cast<UClass*>(object);
        if (!cls || cls->pendingKill) continue;
        auto* super = dynamic_cast<UClass*>(cls->superField);
        if (super) classChildren[super].push_back(cls);
    }
    for (auto& [parent, children] : classChildren)
        std::sort(children.begin(), children.end(),
                  [](const UClass* a, const UClass* b) { return a->name.toString() < b->name.toString(); });
    actorClass = objects::findClass("Engine.Actor");
}

UObject* Editor::levelInfoActor() const {
    return level && !level->actors.empty() ? level->actors[0] : nullptr;
}

void Editor::cameraToPlayerStart() {
    cameraLocation = {};
    cameraRotation = {};
    static const Name startName("PlayerStart");
    for (UObject* actor : actors) {
        if (!actor->isAName(startName)) continue;
        const Vector at = readField<Vector>(actor, offsets::Actor::Location);
        const Rotator turn = readField<Rotator>(actor, offsets::Actor::Rotation);
        cameraLocation = {at.X, at.Y, at.Z + 40};
        cameraRotation = {turn.Pitch, turn.Yaw, 0};
        break;
    }
    for (OrthoView& view : orthoViews) {
        view.centreU = axisOf(cameraLocation, view.axisU);
        view.centreV = axisOf(cameraLocation, view.axisV);
        view.zoom = 0.08f;
    }
    resetPaneViews();
}

void Editor::focusSelection() {
    if (!selectedActor) return;
    const double pitch = rotatorRadians(cameraRotation.Pitch), yaw = rotatorRadians(cameraRotation.Yaw);
    const Vector at = readField<Vector>(selectedActor, offsets::Actor::Location);
    const Vector back{float(-std::cos(pitch) * std::cos(yaw)), float(-std::cos(pitch) * std::sin(yaw)),
                      float(-std::sin(pitch))};
    // The camera backs away from the actor only as far as open space goes:
    // a wall behind it would hide the actor, with the camera inside the wall.
    float distance = kFocusDistance;
    float time = 1.0f;
    Vector normal{};
    int32_t node = -1;
    if (level && lineCheckModel(level->model, nullptr, at, at + back * kFocusDistance, Vector{}, time, normal, node,
                                kIgnoreStartSolid))
        distance = std::max(0.0f, time * kFocusDistance - kFocusWallGap);
    cameraLocation = at + back * distance;
    for (OrthoView& view : orthoViews) {
        view.centreU = axisOf(at, view.axisU);
        view.centreV = axisOf(at, view.axisV);
    }
    resetPaneViews();
}

void Editor::restoreActorRegions(bool restore) {
    for (const auto& [actor, region] : savedRegions) {
        if (actor->pendingKill || !actor->values) continue;
        if (restore)
            writeField(actor, offsets::Actor::Region, region);
        else
            clearZone(actor);
    }
}

void Editor::storeActorRegions() {
    if (!level) return;
    for (UObject* actor : level->actors) {
        if (!countsAsActor(actor)) continue;
        savedRegions[actor] = readField<PointRegion>(actor, offsets::Actor::Region);
        clearZone(actor);
    }
}

void Editor::refreshAfterGeometryChange() {
    if (sceneRenderer) sceneRenderer->invalidateCaches();
    refreshActorList();
    collectLevelEdges();
    selectedSurfaces.clear();
    brushPolygonCache.clear();
}

void Editor::selectActor(UObject* actor) {
    if (actor != selectedActor) {
        componentSelection.clear();
        propertyEditId = 0;
    }
    selectedActor = actor;
    selection.clear();
    if (actor) selection.insert(actor);
    selectionChanged = true;
}

} // namespace vc::editor
