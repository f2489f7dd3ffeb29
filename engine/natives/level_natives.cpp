/*
 * Script natives of the level, the player pawn, decals and warp zones, and the table that
 * registers them along with canvas, iterator and key-binding natives defined elsewhere. A native
 * here takes its arguments off the frame in declaration order, ends the parameter list, and only
 * then does its work and writes its result. Most of the state lives in the current world, which
 * holds the URL, the pending travel and the reach specs, and in the game and user ini stores.
 * Where a native needs a world and there is none, it answers an empty value or does nothing.
 */
#include "engine/natives/level_natives.h"

#include "engine/core/class_lookup.h"
#include "engine/core/config_store.h"
#include "engine/core/coords.h"
#include "engine/core/linker.h"
#include "engine/core/name.h"
#include "engine/core/object.h"
#include "engine/natives/actor_iterators.h"
#include "engine/natives/canvas_natives.h"
#include "engine/natives/console_command.h"
#include "engine/natives/input_bindings.h"
#include "engine/net/net_driver.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/native_args.h"
#include "engine/vm/offsets.h"
#include "engine/vm/registry.h"
#include "engine/vm/script_call.h"
#include "engine/world/actor_relations.h"
#include "engine/world/world.h"

#include <cstdio>
#include <exception>
#include <vector>

namespace vc {

namespace {

// A row with a nonzero number is registered by that number and leaves the three text fields null.
// A row with number 0 needs class, function and signature, because those are all that
// registerLevelNatives passes on to identify it.
constexpr LevelNativeEntry kLevelNatives[] = {
    {464, nullptr, nullptr, nullptr, nativeCanvasStrLen},
    {465, nullptr, nullptr, nullptr, nativeCanvasDrawText},
    {466, nullptr, nullptr, nullptr, nativeCanvasDrawTile},
    {467, nullptr, nullptr, nullptr, nativeCanvasDrawActor},
    {468, nullptr, nullptr, nullptr, nativeCanvasDrawTileClipped},
    {469, nullptr, nullptr, nullptr, nativeCanvasDrawTextClipped},
    {470, nullptr, nullptr, nullptr, nativeCanvasTextSize},
    {471, nullptr, nullptr, nullptr, nativeCanvasDrawClippedActor},
    {480, nullptr, nullptr, nullptr, nativeCanvasDrawPortal},
    {308, nullptr, nullptr, nullptr, nativeZoneActors},
    {0, "Engine.LevelInfo", "GetLocalURL", "string()", nativeGetLocalURL},
    {0, "Engine.LevelInfo", "GetAddressURL", "string()", nativeGetAddressURL},
    {519, nullptr, nullptr, nullptr, nativeDescribeReachSpec},
    {0, "Engine.Console", "ConsoleCommand", "bool(string)", nativeConsoleConsoleCommand},
    {0, "Engine.PlayerPawn", "ConsoleCommand", "string(string)", nativePlayerPawnConsoleCommand},
    {0, "Engine.PlayerPawn", "ClientTravel", "void(string, byte, bool)", nativeClientTravel},
    {546, nullptr, nullptr, nullptr, nativeUpdateURL},
    {0, "Engine.PlayerPawn", "GetDefaultURL", "string(string)", nativeGetDefaultURL},
    {544, nullptr, nullptr, nullptr, nativeReloadInputBindings},
    {0, "Engine.PlayerPawn", "GetEntryLevel", "LevelInfo()", nativeGetEntryLevel},
    {0, "Engine.PlayerPawn", "CopyToClipboard", "void(string)", nativeCopyToClipboard},
    {0, "Engine.PlayerPawn", "PasteFromClipboard", "string()", nativePasteFromClipboard},
    {0, "Engine.PlayerPawn", "GetPlayerNetworkAddress", "string()", nativeGetPlayerNetworkAddress},
    {0, "Engine.GameInfo", "GetNetworkNumber", "string()", nativeGetNetworkNumber},
    {0, "Engine.GameInfo", "ParseKillMessage", "string(string, string, string, string)",
     nativeParseKillMessage},
    {314, nullptr, nullptr, nullptr, nativeWarp},
    {315, nullptr, nullptr, nullptr, nativeUnWarp},
    {0, "Engine.Decal", "AttachDecal", "bool(float, Vector)", nativeAttachDecal},
    {0, "Engine.Decal", "DetachDecal", "void()", nativeDetachDecal},
};

// The argument is read as a full 32-bit value and any nonzero value counts as true, so 1 and 256
// both give true.
bool readBoolArg(Frame& frame) {
    return vm::readArg<uint32_t>(frame) != 0;
}

} // namespace

std::span<const LevelNativeEntry> levelNativeTable() {
    return kLevelNatives;
}

// The table holds both kinds of row, so both callbacks of the registrar must be set: calling an
// empty std::function throws.
void registerLevelNatives(const NativeRegistrar& registrar) {
    for (const LevelNativeEntry& entry : kLevelNatives) {
        if (entry.number != 0)
            registrar.numbered(entry.number, entry.native);
        else
            registrar.named(entry.className, entry.functionName, entry.signature, entry.native);
    }
}

// Sends the same table to the VM's own registry, so a recorder passed to the other overload sees
// exactly the rows the VM gets.
void registerLevelNatives() {
    registerLevelNatives({[](int number, Native native) { vm::registerNative(number, native); },
                          [](std::string_view cls, std::string_view function, std::string_view signature,
                             Native native) { vm::registerNamedNative(cls, function, signature, native); }});
}

std::string substituteKillMessage(std::string_view text, std::string_view marker, std::string_view replacement) {
    // An empty marker would be found at every position without moving from forward, and the loop
    // below would not end.
    if (marker.empty()) return std::string(text);
    std::string out;
    size_t from = 0;
    // For "%k hit %k" with marker "%k" and replacement "Ann", the first match at 0 gives "Ann" and
    // sets from to 2; the second at 7 adds " hit Ann" and sets from to 9. Searching goes on in
    // text, not in out, so a replacement that contains the marker cannot loop.
    for (size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, from)) {
        out.append(text.substr(from, at - from)).append(replacement);
        from = at + marker.size();
    }
    // After a match at the very end, from equals the text's size, for which substr gives an empty
    // view rather than throwing.
    out.append(text.substr(from));
    return out;
}

// The reference is to one function object for the whole process, so an assignment through it
// affects later nativeGetEntryLevel calls until it is set back.
std::function<Linker*(std::string_view package)>& entryPackageOpener() {
    static std::function<Linker*(std::string_view)> opener;
    return opener;
}

void nativeGetLocalURL(UObject*, Frame& frame, void* result) {
    frame.endParms();
    World* world = currentWorld();
    vm::writeResult(result, world ? world->url : std::string());
}

// Answers only a colon and the port, with no host. The world's listen port comes first; when it is
// 0 or there is no world, the ini's port is used, and 7777 when the ini has none, which gives
// ":7777".
void nativeGetAddressURL(UObject*, Frame& frame, void* result) {
    frame.endParms();
    World* world = currentWorld();
    int32_t port = world ? world->listenPort : 0;
    if (port == 0) {
        const std::string text = config::gameIni().get("URL", "Port").value_or("7777");
        // Leading digits only ("8888x" is 8888); none, or too many, give 0.
        size_t pos = 0;
        if (!scanInt(text, pos, port)) port = 0;
    }
    std::string address = ":";
    address += std::to_string(port);
    vm::writeResult(result, address);
}

// Copies one reach spec of the current level into the caller's four out variables, which are bound
// as references before the parameter list ends.
void nativeDescribeReachSpec(UObject*, Frame& frame, void*) {
    const int32_t index = vm::readArg<int32_t>(frame);
    UObject*& start = readOutParam<UObject*>(frame);
    UObject*& end = readOutParam<UObject*>(frame);
    int32_t& flags = readOutParam<int32_t>(frame);
    int32_t& distance = readOutParam<int32_t>(frame);
    frame.endParms();
    // Clearing comes before the checks, so a missing level or a bad index leaves the caller with
    // null and 0 instead of old values.
    start = end = nullptr;
    flags = distance = 0;
    World* world = currentWorld();
    // The sign is tested before the cast, since a negative index would turn into a huge size_t.
    // With three specs, 0 to 2 pass and 3 returns here.
    if (!world || !world->level || index < 0 || size_t(index) >= world->level->reachSpecs.size()) return;
    const ReachSpec& spec = world->level->reachSpecs[size_t(index)];
    start = spec.start;
    end = spec.end;
    flags = spec.moveFlags;
    distance = spec.distance;
}

// The reply text goes to the console's own Message event, while the script result is true whatever
// the command did. An empty reply sends no message.
void nativeConsoleConsoleCommand(UObject* self, Frame& frame, void* result) {
    const std::string command = vm::readArg<std::string>(frame);
    frame.endParms();
    const std::string reply = execConsoleCommand(self, command);
    if (!reply.empty() && self)
        ScriptCall::forEvent(self, Name("Message"))
            .addObject(nullptr)
            .addString(reply)
            .addInt(int32_t(Name("Console").index()))
            .invoke();
    vm::writeResult(result, true);
}

// Unlike the console's version, this hands the reply back to the script as the result and raises
// no event.
void nativePlayerPawnConsoleCommand(UObject* self, Frame& frame, void* result) {
    const std::string command = vm::readArg<std::string>(frame);
    frame.endParms();
    vm::writeResult(result, execConsoleCommand(self, command));
}

// Only records the request in the world's travel fields; no level is changed here. Without a
// world, or for a pawn whose Player is null, nothing is recorded and no event is sent.
void nativeClientTravel(UObject* self, Frame& frame, void*) {
    const std::string url = vm::readArg<std::string>(frame);
    const uint8_t travelType = vm::readArg<uint8_t>(frame);
    const bool items = readBoolArg(frame);
    frame.endParms();
    World* world = currentWorld();
    if (!world || !self || !readField<UObject*>(self, offsets::PlayerPawn::Player)) return;
    self->processEvent(Name("PreClientTravel"));
    // The event may have ended this world.
    if (currentWorld() != world) return;
    world->travelURL = url;
    world->travelType = travelType;
    world->travelItems = items;
    world->travelPending = true;
    const Name preTravel("PreTravel");
    // PreTravel runs script, which may spawn or destroy actors and so change the world's list. The
    // loop walks a copy for that reason, and tests each actor just before its call because an
    // earlier call may have deleted it.
    const std::vector<UObject*> actors = world->actors;
    for (UObject* actor : actors)
        if (!isDeletedActor(actor)) actor->processEvent(preTravel);
}

// Sets one option of the world's URL and, if asked, saves it as a default. With
// "Map?Name=Bob?Team=1", option "team" and value "2", the result is "Map?Name=Bob?team=2": the key
// matches ignoring case and takes the caller's spelling.
void nativeUpdateURL(UObject*, Frame& frame, void*) {
    const std::string option = vm::readArg<std::string>(frame);
    const std::string value = vm::readArg<std::string>(frame);
    const bool saveDefault = readBoolArg(frame);
    frame.endParms();
    if (World* world = currentWorld()) {
        const std::string_view url = world->url;
        const size_t firstMark = url.find('?');
        // Without a question mark firstMark is npos, so the whole URL is copied here, the loop is
        // skipped and the option is appended at the end.
        std::string rebuilt(url.substr(0, firstMark));
        bool found = false;
        for (size_t at = firstMark; at != std::string_view::npos;) {
            const size_t next = url.find('?', at + 1);
            // The entry runs from after this question mark to the next one, or to the end of the
            // URL. An entry without an equals sign is all key.
            std::string_view entry = url.substr(at + 1, next == std::string_view::npos ? next : next - at - 1);
            const std::string_view key = entry.substr(0, entry.find('='));
            // entry becomes a view of this string after a match, so it has to live until the
            // append below. Every entry with a matching key is replaced, so duplicates end up with
            // the same value.
            std::string replaced;
            if (equalsIgnoreCase(key, option)) {
                replaced = option + "=" + value;
                entry = replaced;
                found = true;
            }
            rebuilt.append("?").append(entry);
            at = next;
        }
        if (!found) rebuilt.append("?").append(option).append("=").append(value);
        // url is a view into world->url, so the new text is built separately and moved in only
        // after the last read of the view.
        world->url = std::move(rebuilt);
    }
    // The ini writer blanks line breaks and leaves out a key that would not
    // read back, so script text cannot add lines to the user's file.
    if (saveDefault) config::userIni().set("DefaultPlayer", option, value);
}

// Reads the section that nativeUpdateURL saves to; an option that is not there gives an empty
// string.
void nativeGetDefaultURL(UObject*, Frame& frame, void* result) {
    const std::string option = vm::readArg<std::string>(frame);
    frame.endParms();
    vm::writeResult(result, config::userIni().get("DefaultPlayer", option).value_or(std::string()));
}

// Answers the current LevelInfo when the running level belongs to the Entry package, and otherwise
// the first LevelInfo that can be had from that package. If the package cannot be opened or holds
// none, the current LevelInfo remains the answer.
void nativeGetEntryLevel(UObject*, Frame& frame, void* result) {
    frame.endParms();
    World* world = currentWorld();
    if (!world) {
        vm::writeResult<UObject*>(result, nullptr);
        return;
    }
    UObject* found = world->levelInfo;
    UObject* package = world->level ? world->level->outermost() : nullptr;
    if (!package || !equalsIgnoreCase(package->name.c_str(), "Entry")) {
        // An exception while opening or loading ends the search with a warning and does not reach
        // the script VM; found is still the current LevelInfo then.
        try {
            const auto& opener = entryPackageOpener();
            Linker* linker = opener ? opener("Entry") : objects::loadPackageLinker(Name("Entry"));
            if (linker) {
                const PackageFile& file = linker->packageFile();
                // Export numbers start at 1, so the last one equals the size of the export table.
                for (int32_t number = 1; number <= int32_t(file.exports().size()); ++number) {
                    if (file.className(number) != "LevelInfo") continue;
                    UObject* object = linker->objectAt(number);
                    objects::ensureLoaded(object);
                    objects::flushLoadQueue();
                    // A LevelInfo export that yields no object is passed over and the search goes
                    // on with the next export.
                    if (object) {
                        found = object;
                        break;
                    }
                }
            }
        } catch (const std::exception& error) {
            std::fprintf(stderr, "warning: entry level not read: %s\n", error.what());
        }
    }
    vm::writeResult(result, found);
}

void nativeCopyToClipboard(UObject*, Frame& frame, void*) {
    const std::string text = vm::readArg<std::string>(frame);
    frame.endParms();
    // The clipboard belongs to the host. While no hook is set the text is dropped, and pasting
    // gives an empty string.
    if (canvasHooks().setClipboardText) canvasHooks().setClipboardText(text);
}

void nativePasteFromClipboard(UObject*, Frame& frame, void* result) {
    frame.endParms();
    vm::writeResult(result, canvasHooks().getClipboardText ? canvasHooks().getClipboardText() : std::string());
}

void nativeGetPlayerNetworkAddress(UObject* self, Frame& frame, void* result) {
    frame.endParms();
    World* world = currentWorld();
    vm::writeResult(result, world && world->netDriver ? world->netDriver->remoteAddressOf(self) : std::string());
}

// The result is an empty string in every case; the parameter list still has to be ended first.
void nativeGetNetworkNumber(UObject*, Frame& frame, void* result) {
    frame.endParms();
    vm::writeResult(result, std::string());
}

// The template arrives last, after the three names that go into it. "%o fell to %k's %w" with
// killer Ann, victim Bob and weapon Rifle becomes "Bob fell to Ann's Rifle".
void nativeParseKillMessage(UObject*, Frame& frame, void* result) {
    const std::string killer = vm::readArg<std::string>(frame);
    const std::string victim = vm::readArg<std::string>(frame);
    const std::string weapon = vm::readArg<std::string>(frame);
    const std::string message = vm::readArg<std::string>(frame);
    frame.endParms();
    std::string text = substituteKillMessage(message, "%k", killer);
    text = substituteKillMessage(text, "%o", victim);
    vm::writeResult(result, substituteKillMessage(text, "%w", weapon));
}

void nativeAttachDecal(UObject* self, Frame& frame, void* result) {
    const float traceDistance = vm::readArg<float>(frame);
    // A call that leaves the direction out passes on a default Vector; what that means is up to
    // World::attachDecal.
    const Vector direction = vm::readOptionalArg<Vector>(frame, Vector{});
    frame.endParms();
    World* world = currentWorld();
    vm::writeResult(result, world && self ? world->attachDecal(self, traceDistance, direction) : false);
}

void nativeDetachDecal(UObject* self, Frame& frame, void*) {
    frame.endParms();
    if (World* world = currentWorld()) world->detachDecal(self);
}

namespace {

// Reads the three out parameters, ends the list and writes them back
// converted through the system.
void warpCoordsToLocal(Frame& frame, const Coords& system) {
    // These references hold the caller's values on entry and receive the converted ones, so each
    // variable serves as input and output.
    Vector& location = readOutParam<Vector>(frame);
    Vector& velocity = readOutParam<Vector>(frame);
    Rotator& rotation = readOutParam<Rotator>(frame);
    frame.endParms();
    // A location goes through the point transform, while a velocity is a direction without a
    // position and goes through the vector one.
    location = transformPoint(location, system);
    velocity = transformVector(velocity, system);
    // A rotator cannot be put through the system directly. It is turned into three axes, each axis
    // is converted as a vector, and a rotator is read back from the result.
    const Coords axes = rotate(Coords::identity(), rotation);
    rotation = toRotator({{}, transformVector(axes.xAxis, system), transformVector(axes.yAxis, system),
                          transformVector(axes.zAxis, system)});
}

} // namespace

// Uses the inverse of the zone's coordinates where nativeUnWarp uses them as they stand, so one
// call undoes the other up to rounding. self must be an object that has WarpCoords at this offset.
void nativeWarp(UObject* self, Frame& frame, void*) {
    warpCoordsToLocal(frame, inverse(readField<Coords>(self, offsets::WarpZoneInfo::WarpCoords)));
}

void nativeUnWarp(UObject* self, Frame& frame, void*) {
    warpCoordsToLocal(frame, readField<Coords>(self, offsets::WarpZoneInfo::WarpCoords));
}

} // namespace vc
