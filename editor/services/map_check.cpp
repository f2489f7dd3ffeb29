/*
 * Examines the actors of a level and collects a list of issues. checkMap makes two passes over the
 * same filtered actors: the first gathers the tags, the events and whether a player start exists,
 * the second tests each actor against those sets and against the level model. The two passes
 * cannot be merged, since an actor may name the tag of one that comes later in the list.
 */
#include "editor/services/map_check.h"

#include "editor/geometry/brush_actors.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/linker.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <algorithm>
#include <unordered_set>

namespace vc {

namespace {

// Tested on the actor's own class only, so an actor of a concrete class derived from an abstract
// one is not reported.
constexpr uint32_t kAbstractClass = 0x1;

// A class the check needs; a missing one switches its checks off.
UClass* lookUp(const char* path) {
    return objects::findClass(path);
}

// False for a class that was not found, so the light and trigger checks, for instance, then match
// no actor.
bool isA(const UObject* object, const UClass* cls) {
    return cls && object->isA(cls);
}

// The model must be loaded before its polygon list is known, and the list before its polygons can
// be counted, hence the two rounds of loading. A Brush that is no UModel counts as having no
// polygons.
bool brushHasPolygons(UObject* brush) {
    UObject* object = readField<UObject*>(brush, offsets::Actor::Brush);
    objects::ensureLoaded(object);
    objects::flushLoadQueue();
    auto* model = dynamic_cast<UModel*>(object);
    if (!model || !model->polys) return false;
    objects::ensureLoaded(model->polys);
    objects::flushLoadQueue();
    return model->polys && !model->polys->polys.empty();
}

} // namespace

const char* mapCheckSeverityName(MapCheckSeverity severity) {
    return severity == MapCheckSeverity::Error ? "Error" : "Warning";
}

std::vector<MapCheckIssue> checkMap(ULevel* level) {
    std::vector<MapCheckIssue> issues;
    if (!level) return issues;
    UClass* levelInfoClass = lookUp("Engine.LevelInfo");
    UClass* zoneInfoClass = lookUp("Engine.ZoneInfo");
    UClass* brushClass = lookUp("Engine.Brush");
    UClass* lightClass = lookUp("Engine.Light");
    UClass* triggerClass = lookUp("Engine.Trigger");
    UClass* playerStartClass = lookUp("Engine.PlayerStart");

    const Name actorName("Actor");
    std::vector<UObject*> examined;
    // Both passes use this list, so deleted actors neither raise issues nor supply a tag or event
    // for others.
    for (UObject* actor : level->actors)
        if (actor && !actor->pendingKill && actor->values && actor->isAName(actorName)) examined.push_back(actor);
    const auto report = [&](MapCheckSeverity severity, UObject* actor, std::string text) {
        // Filled in place: gcc 12 misreads the inlined copy of a braced
        // temporary's short string as out of bounds (-Warray-bounds).
        MapCheckIssue& issue = issues.emplace_back();
        issue.severity = severity;
        issue.actor = actor;
        issue.text = std::move(text);
    };
    using enum MapCheckSeverity;

    UObject* first = level->actors.empty() ? nullptr : level->actors[0];
    if (!first || !isA(first, levelInfoClass)) report(Error, nullptr, "The first actor of the level is not a LevelInfo");

    std::unordered_set<Name> tags, events;
    bool playerStart = false;
    for (UObject* actor : examined) {
        const Name tag = readField<Name>(actor, offsets::Actor::Tag);
        const Name event = readField<Name>(actor, offsets::Actor::Event);
        // None is left out of both sets, so it can never serve as a match.
        if (!tag.isNone()) tags.insert(tag);
        if (!event.isNone()) events.insert(event);
        playerStart = playerStart || isA(actor, playerStartClass);
    }
    if (!playerStart) report(Error, nullptr, "No PlayerStart in the level, the player has nowhere to spawn");

    const UModel* model = level->model;
    const bool hasNodes = model && !model->nodes.empty();
    // A model without nodes offers nothing to place actors in, so the zone and solid-space tests
    // are skipped for it.
    const bool zoneTest = zoneInfoClass && hasNodes;

    std::unordered_set<Name> names;
    for (UObject* actor : examined) {
        // The first actor with a name passes and each later one is reported: three actors sharing
        // a name give two errors.
        if (!names.insert(actor->name).second)
            report(Error, actor, "Actor name " + actor->name.toString() + " is used by more than one actor");
        if (actor->objectClass->classFlags & kAbstractClass)
            report(Error, actor,
                   "Actor class " + actor->objectClass->name.toString() + " is abstract and cannot exist in a level");
        const bool brush = isA(actor, brushClass);
        if (brush) {
            // Exempt from the polygon check is an actor of exactly the Brush class, not of a
            // derived one, whose CsgOper is 0.
            const bool builder = actor->objectClass == brushClass && readField<uint8_t>(actor, offsets::Brush::CsgOper) == 0;
            if (!builder && !brushHasPolygons(actor)) report(Error, actor, "Brush has no polygons");
        }
        // Brushes and the level's first actor may stand in solid space without a warning.
        if (!brush && actor != first && hasNodes &&
            geometry::pointInSolid(*model, readField<Vector>(actor, offsets::Actor::Location)))
            report(Warning, actor, "Actor is outside the world, inside solid space");
        const Name event = readField<Name>(actor, offsets::Actor::Event);
        // The actor's own Tag is in the set too, so an event naming it counts as matched.
        if (!event.isNone() && !tags.contains(event))
            report(Warning, actor, "Event " + event.toString() + " matches the Tag of no actor");
        // At most one warning per light: with both brightness and radius at 0, only the brightness
        // is named.
        if (isA(actor, lightClass)) {
            if (readField<uint8_t>(actor, offsets::Actor::LightType) == 0)
                report(Warning, actor, "Light has no effect, its LightType is LT_None");
            else if (readField<uint8_t>(actor, offsets::Actor::LightBrightness) == 0)
                report(Warning, actor, "Light has no effect, its LightBrightness is 0");
            else if (readField<uint8_t>(actor, offsets::Actor::LightRadius) == 0)
                report(Warning, actor, "Light has no effect, its LightRadius is 0");
        }
        // A LevelInfo is exempt. Other zone actors must be named by one of the model's zones.
        if (zoneTest && isA(actor, zoneInfoClass) && !isA(actor, levelInfoClass) &&
            std::none_of(model->zones.begin(), model->zones.end(),
                         [&](const BspZone& zone) { return zone.zoneActor == actor; }))
            report(Warning, actor, "ZoneInfo has no effect, it is not inside a zone of its own");
        // Either way of firing is enough: a trigger without collision passes if some actor's Event
        // equals its Tag. With a Tag of None it is always reported, as the events hold no None.
        if (isA(actor, triggerClass) && !readBoolField(actor, offsets::Actor::bCollideActors) &&
            !events.contains(readField<Name>(actor, offsets::Actor::Tag)))
            report(Warning, actor, "Trigger can never fire, its bCollideActors is False and no Event matches its Tag");
    }
    return issues;
}

} // namespace vc
