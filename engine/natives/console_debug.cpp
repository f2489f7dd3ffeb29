// The console's debugging words: audio status, world listings, raising events
// on actors, and moving the local player's view and place.

#include "engine/audio/audio_system.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/name.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/natives/console_command.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/conversions.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/script_call.h"
#include "engine/world/world.h"

#include <cstdio>
#include <map>
#include <string>

namespace vc {

namespace {

// The longest line a listing makes, as the C buffer of 256 bytes holds it.
constexpr size_t kLineBuffer = 256;
// invlist follows at most this many items, so a looped chain ends.
constexpr int kMaxItems = 200;

bool isLive(const UObject* object) {
    return object && !object->pendingKill;
}

// The result is passed to "%s" and to std::string, neither of which may be given a null pointer.
const char* nameOr(const UObject* object) {
    return object ? object->name.c_str() : "None";
}

// Formats into the fixed line buffer; a longer line is cut.
template <typename... Args> std::string formatLine(const char* format, Args... args) {
    char line[kLineBuffer];
    const int written = std::snprintf(line, sizeof line, format, args...);
    // A negative result is a formatting error. Cast to size_t below it would become huge, and 255
    // bytes of a buffer with no dependable content would be returned.
    if (written < 0) return {};
    // snprintf returns the length the full line would have had, not what was stored. A line of 300
    // characters is stored as 255 plus the terminator, so the length is capped at 255; the newline
    // at its end is then lost as well.
    return std::string(line, std::min(size_t(written), sizeof line - 1));
}

// The local player pawn, when it can be acted on.
UObject* localPawn(World& world) {
    // The game's Login may hand back anything; pawn fields are written through this.
    return isLive(world.localPlayer) && world.localPlayer->isAName(Name("Pawn")) ? world.localPlayer : nullptr;
}

// The first live actor named like the text, compared as names.
UObject* firstActorNamed(World& world, const std::string& text) {
    const Name name = findName(text);
    // A text that is no known name cannot belong to an actor, so the scan is spared.
    if (name.isNone()) return nullptr;
    for (UObject* actor : world.actors)
        if (isLive(actor) && actor->name == name) return actor;
    return nullptr;
}

// Points the pawn's view along the direction and turns its body's yaw to match.
void lookAlong(UObject* pawn, const Vector& direction) {
    const Rotator view = directionToRotator(direction);
    writeField(pawn, offsets::Pawn::ViewRotation, view);
    // Read, changed and written back whole, so that the body keeps its other angles and does not
    // tilt when the view goes up or down.
    Rotator body = readField<Rotator>(pawn, offsets::Actor::Rotation);
    body.Yaw = view.Yaw;
    writeField(pawn, offsets::Actor::Rotation, body);
}

// The eye sits EyeHeight above the pawn's location: at Z 100 with an EyeHeight of 40 it is at 140.
Vector eyeOf(const UObject* pawn) {
    Vector eye = readField<Vector>(pawn, offsets::Actor::Location);
    eye.Z += readField<float>(pawn, offsets::Pawn::EyeHeight);
    return eye;
}

} // namespace

std::string consoleMusicStatus() {
    // One copy of the state is taken, and all the printed fields come from it.
    const audio::MusicState state = audio::AudioSystem::instance().musicState();
    return "music " + std::string(nameOr(state.music)) + " section " + std::to_string(state.section) +
           " order " + std::to_string(state.order) + " row " + std::to_string(state.row) + " pending " +
           std::to_string(state.switchPending ? 1 : 0);
}

std::string consoleSoundList() {
    std::string answer;
    // Each voice is formatted on its own, so the length limit cuts single lines, never the list.
    for (const audio::VoiceSnapshot& voice : audio::AudioSystem::instance().voiceSnapshots())
        answer += formatLine("%s actor %s slot %d ambient %d gain %.2f %.2f\n", nameOr(voice.sound),
                             nameOr(voice.actor), int(voice.slot), voice.ambient ? 1 : 0,
                             double(voice.dryLeft), double(voice.dryRight));
    return answer;
}

std::string consoleActorList(World& world, const std::string& rest) {
    UClass* cls = rest.empty() ? nullptr : objects::findClass(rest);
    // A missing and an unknown class name both answer an empty text, the same as a class with no
    // live actors.
    if (!cls) return {};
    std::string answer;
    for (UObject* actor : world.actors) {
        if (!isLive(actor) || !actor->isA(cls)) continue;
        const Vector at = readField<Vector>(actor, offsets::Actor::Location);
        answer +=
            formatLine("%s %.0f %.0f %.0f\n", actor->name.c_str(), double(at.X), double(at.Y), double(at.Z));
    }
    return answer;
}

std::string consoleMapName(World& world) {
    // The map's name is that of the outermost object around the level; without a level the answer
    // is empty.
    return world.level ? world.level->outermost()->name.toString() : std::string();
}

// Raises Touch on the named actor with the local pawn as the other party. Without a usable pawn
// the answer is "no actor" too, even when the actor exists.
std::string consoleTouch(World& world, const std::string& rest) {
    UObject* pawn = localPawn(world);
    UObject* actor = pawn ? firstActorNamed(world, rest) : nullptr;
    if (!actor) return "no actor " + rest;
    // Built before the event, because the script it runs may rename or destroy the actor; the
    // pointer is not read afterwards.
    const std::string answer = "touched " + actor->name.toString();
    ScriptCall::forEvent(actor, Name("Touch")).addObject(pawn).invoke();
    return answer;
}

std::string consoleTrigger(World& world, const std::string& rest) {
    UObject* pawn = localPawn(world);
    UObject* actor = pawn ? firstActorNamed(world, rest) : nullptr;
    if (!actor) return "no actor " + rest;
    const std::string answer = "triggered " + actor->name.toString();
    // The local pawn fills both object parameters of the event. As in consoleTouch, the answer is
    // made before the script runs.
    ScriptCall::forEvent(actor, Name("Trigger")).addObject(pawn).addObject(pawn).invoke();
    return answer;
}

// Spawns the item where the pawn stands and then lets the item's own GiveTo event hand it over.
// The answer says "gave" once the event has been raised; it does not check that the pawn now holds
// the item.
std::string consoleGiveItem(World& world, const std::string& rest) {
    UObject* pawn = localPawn(world);
    UClass* cls = rest.empty() ? nullptr : objects::findClass(rest);
    if (!pawn || !cls) return "cannot give " + rest;
    UObject* item = world.spawnActor(cls, nullptr, Name(), readField<Vector>(pawn, offsets::Actor::Location),
                                     readField<Rotator>(pawn, offsets::Actor::Rotation), nullptr, true);
    // Spawning can yield null, and the event below needs an object.
    if (!item) return "spawn failed " + rest;
    const std::string answer = "gave " + item->name.toString();
    ScriptCall::forEvent(item, Name("GiveTo")).addObject(pawn).invoke();
    return answer;
}

// The inventory is a linked chain: the pawn's Inventory field holds the first item, and each
// item's own Inventory field the next.
std::string consoleInvList(World& world) {
    UObject* pawn = localPawn(world);
    if (!pawn) return {};
    std::string answer;
    UObject* item = readField<UObject*>(pawn, offsets::Actor::Inventory);
    // The limit counts links followed, including items left out of the answer.
    for (int count = 0; item && count < kMaxItems; ++count) {
        // An item that is not live is left out, but the chain is still followed through it, so the
        // items behind it are listed.
        if (isLive(item) && item->objectClass) answer += item->objectClass->name.toString() + " ";
        item = readField<UObject*>(item, offsets::Actor::Inventory);
    }
    return answer;
}

std::string consoleActorStats(World& world) {
    // Byte order of the class names: upper case before lower case.
    std::map<std::string, int64_t> counts;
    // Each actor counts under its own class only, not under parent classes. A new map entry starts
    // at 0, so the first actor of a class makes it 1.
    for (UObject* actor : world.actors)
        if (isLive(actor) && actor->objectClass) ++counts[actor->objectClass->name.toString()];
    std::string answer;
    for (const auto& [name, count] : counts)
        answer += name + " " + std::to_string(count) + "\n";
    return answer;
}

// Lists, for each live actor of that name, the properties that differ from its class defaults,
// followed by its state. It does not stop at the first match, so actors sharing a name get a line
// each.
std::string consoleInspect(World& world, const std::string& rest) {
    const Name name = findName(rest);
    if (name.isNone()) return {};
    std::string answer;
    for (UObject* actor : world.actors) {
        if (!isLive(actor) || actor->name != name) continue;
        UClass* cls = actor->objectClass;
        const UObject* defaults = cls ? cls->defaultObject.get() : nullptr;
        // Without both value blocks there is nothing to compare, and the actor's line holds only
        // its state.
        if (defaults && defaults->values && actor->values) {
            // The layout lists the parent classes' properties first.
            for (const UProperty* property : cls->properties) {
                const int64_t step = property->elementSize();
                for (int32_t i = 0; i < property->arrayDim; ++i) {
                    // Array elements lie one step apart, and the same distance applies in the
                    // defaults: with offset 64 and a step of 4, element 2 is at 72 in both blocks.
                    // Elements are compared singly, so only the changed ones are printed.
                    const uint8_t* value = actor->values + property->offset + i * step;
                    if (property->identical(value, defaults->values + property->offset + i * step)) continue;
                    answer += property->name.toString();
                    // Appended piece by piece: gcc 12 warns falsely on "x" + string here.
                    if (property->arrayDim > 1) {
                        answer += "[";
                        answer += std::to_string(i);
                        answer += "]";
                    }
                    answer += "=";
                    answer += property->exportText(value);
                    answer += " ";
                }
            }
        }
        answer += "state=";
        answer += actor->stateName().toString();
        answer += "\n";
    }
    return answer;
}

std::string consoleLookAtActor(World& world, const std::string& rest) {
    UObject* pawn = localPawn(world);
    const Name name = findName(rest);
    if (!pawn || name.isNone()) return {};
    for (UObject* actor : world.actors) {
        if (!isLive(actor) || actor->name != name) continue;
        const Vector target = readField<Vector>(actor, offsets::Actor::Location);
        // Aims above the actor's location by half its CollisionHeight: Z 100 with a height of 40
        // gives 120.
        const float middle = target.Z + 0.5f * readField<float>(actor, offsets::Actor::CollisionHeight);
        const Vector eye = eyeOf(pawn);
        // The direction runs from the eye, not from the pawn's location. The loop goes on after a
        // match, so among actors sharing a name the last one decides the view.
        lookAlong(pawn, Vector{target.X - eye.X, target.Y - eye.Y, middle - eye.Z});
    }
    return {};
}

std::string consoleLookAt(World& world, const std::string& rest) {
    UObject* pawn = localPawn(world);
    size_t pos = 0;
    Vector target;
    // || works from left to right and each scan moves `pos` on, so the numbers are read as X, Y,
    // Z. If one is missing, the function returns before the pawn is touched.
    if (!pawn || !scanFloat(rest, pos, target.X) || !scanFloat(rest, pos, target.Y) ||
        !scanFloat(rest, pos, target.Z))
        return {};
    const Vector eye = eyeOf(pawn);
    lookAlong(pawn, Vector{target.X - eye.X, target.Y - eye.Y, target.Z - eye.Z});
    return {};
}

// Takes X, Y, Z and an optional yaw, as in "100 200 50 90". With fewer than three numbers the pawn
// stays where it is.
std::string consoleTeleport(World& world, const std::string& rest) {
    UObject* pawn = localPawn(world);
    size_t pos = 0;
    Vector place;
    if (!pawn || !scanFloat(rest, pos, place.X) || !scanFloat(rest, pos, place.Y) ||
        !scanFloat(rest, pos, place.Z))
        return {};
    int32_t yaw = 0;
    // Without a fourth number the pawn turns to yaw 0; it does not keep its old facing.
    if (!scanInt(rest, pos, yaw)) yaw = 0;
    world.placeActor(pawn, place, false, false);
    // Body and view get the same rotation, with the other two angles at 0, so the pawn looks level
    // in the direction it faces.
    const Rotator turned{0, yaw, 0};
    writeField(pawn, offsets::Actor::Rotation, turned);
    writeField(pawn, offsets::Pawn::ViewRotation, turned);
    return {};
}

} // namespace vc
