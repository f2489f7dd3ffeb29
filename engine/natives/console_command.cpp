/*
 * Runs one console line and answers a text. execConsoleCommand splits off the first word and tries
 * a table of rows in order, then exec functions on script objects around the caller, then the
 * input commands; a line none of them takes goes to standard error. Every row reads the same Line.
 * Rows reach the host through consoleHostHooks, and settings through the game and user ini files.
 * The set row can change key bindings, ini sections, or class defaults together with existing
 * objects, and a change to an ini section also reapplies the audio volumes.
 */
#include "engine/natives/console_command.h"

#include "engine/audio/audio_system.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/config_file.h"
#include "engine/core/config_store.h"
#include "engine/core/function.h"
#include "engine/core/name.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/natives/host_hooks.h"
#include "engine/natives/input_bindings.h"
#include "engine/net/net_driver.h"
#include "engine/vm/field_access.h"
#include "engine/vm/function_lookup.h"
#include "engine/vm/offsets.h"
#include "engine/vm/script_call.h"
#include "engine/world/world.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>

namespace vc {

namespace {

// Command, class and key words compare without regard to case, so "Open" and "OPEN" take the same
// row.
bool isWord(std::string_view word, std::string_view expected) {
    return equalsIgnoreCase(word, expected);
}

// Null counts as not live, so callers can pass an unchecked pointer.
bool isLive(const UObject* object) {
    return object && !object->pendingKill;
}

// What every row sees of the line.
struct Line {
    // May be null; a row that needs the caller must test it, as netValueRow does.
    UObject* caller;
    // Null when there is no current world. Rows listed under When::World or When::NetWorld may
    // dereference it untested, because holds() has checked it before they run.
    World* world;
    std::string_view whole;
    // This and `rest` refer to strings local to execConsoleCommand, so a Line must not be kept
    // after the row returns.
    const std::string& word;
    const std::string& rest;
};

// The kind is 1 for open, 0 for start and 2 for servertravel. "open Foo" thus calls travel("Foo",
// 1). A servertravel gets here only when the NetWorld row before it in the table did not hold.
std::string travelRow(const Line& line) {
    if (!consoleHostHooks.travel) return {};
    const int32_t kind = isWord(line.word, "open") ? 1 : isWord(line.word, "start") ? 0 : 2;
    consoleHostHooks.travel(line.rest, kind);
    return {};
}

// Needs a world, which the NetWorld condition of its row guarantees. Moving this row to
// When::Always would let a null world through.
std::string serverTravelEventRow(const Line& line) {
    ScriptCall::forEvent(line.world->levelInfo, Name("ServerTravel"))
        .addString(line.rest)
        .addBool(false)
        .invoke();
    return {};
}

// getping and getloss: the driver's value for the caller, "0" without one.
std::string netValueRow(const Line& line) {
    World* world = line.world;
    if (!world || !world->netDriver || !line.caller) return "0";
    const int32_t value = isWord(line.word, "getping") ? world->netDriver->pingOf(line.caller)
                                                       : world->netDriver->packetLossOf(line.caller);
    return std::to_string(value);
}

// Calls the travel hook untested because the row's TravelHook condition has already found it set.
// The kind is 0, the same as for start.
std::string disconnectRow(const Line&) {
    const std::optional<std::string> map = config::gameIni().get("URL", "LocalMap");
    consoleHostHooks.travel(map ? *map : std::string("Dawnvista.vkm"), 0);
    return {};
}

// The hook is a pointer to member fixed at compile time, so one body serves several rows while
// still fitting a plain function pointer. The hook itself is read at each call, so a host may
// install it after the table is built; an unset hook makes the word do nothing.
template <std::function<void()> ConsoleHostHooks::*hook> std::string callHookRow(const Line&) {
    if (consoleHostHooks.*hook) (consoleHostHooks.*hook)();
    return {};
}

// The same scheme for hooks that return a text; an unset one answers an empty string.
template <std::function<std::string()> ConsoleHostHooks::*hook> std::string answerHookRow(const Line&) {
    return consoleHostHooks.*hook ? (consoleHostHooks.*hook)() : std::string();
}

// The list of depths and the current depth are one and the same value, so both words share this
// row.
std::string colorDepthRow(const Line&) {
    return "32";
}

std::string setResRow(const Line& line) {
    // As "%dx%d": the width, an x right after it, then the height.
    const std::string& rest = line.rest;
    size_t pos = 0;
    int32_t width = 0, height = 0;
    // scanInt leaves `pos` just behind the digits: for "640x480" it is 3, where the x stands, and
    // the second scan starts at 4. The bounds test must come before rest[pos], since "640" alone
    // leaves `pos` at the end. "640 x480" is refused, because the x has to follow directly.
    if (!scanInt(rest, pos, width) || pos >= rest.size() || rest[pos] != 'x') return {};
    ++pos;
    if (!scanInt(rest, pos, height)) return {};
    // scanInt accepts a sign and zero, so sizes such as "-640x480" parse and are dropped here.
    if (width > 0 && height > 0 && consoleHostHooks.setResolution)
        consoleHostHooks.setResolution(width, height);
    return {};
}

// Taking these words here keeps them from the exec functions and from being reported as
// unrecognized.
std::string ignoredRow(const Line&) {
    return {};
}

// Asks for at least one character after the prefix, so a bare "ini:" is looked up as a class name
// instead.
bool startsWithIni(const std::string& word) {
    return word.size() > 4 && equalsIgnoreCase(std::string_view(word).substr(0, 4), "ini:");
}

// Takes three forms, told apart by the first word: a key binding, an "ini:" section, or a class
// property. The value is all that follows the second word, inner spaces included. An empty answer
// means success, except that an unknown key name is also passed over silently.
std::string setRow(const Line& line) {
    auto [classWord, afterClass] = splitFirstWord(line.rest);
    auto [propertyWord, value] = splitFirstWord(afterClass);

    if (isWord(classWord, "Input") || isWord(classWord, "InputExt")) {
        const uint8_t key = keyByName(propertyWord);
        if (key == 0) return {};
        // The table in memory changes at once, while the ini entry, saved below, keeps the binding
        // for later runs.
        inputState().bindings[key] = value;
        ConfigFile& user = config::userIni();
        user.set("Engine.Input", propertyWord, value);
        user.save();
        return {};
    }
    if (startsWithIni(classWord)) {
        // The key does not name the target section itself but an entry whose value is that
        // section's name. With "ini:Engine.Engine.AudioDevice" the value of AudioDevice in
        // [Engine.Engine] is read, and the property is written to the section so named.
        const std::string section = sectionNamedByIniKey(std::string_view(classWord).substr(4));
        if (section.empty()) return "Unrecognized ini key " + classWord;
        ConfigFile& game = config::gameIni();
        game.set(section, propertyWord, value);
        game.save();
        // The value just written may be one of the volumes, so they are read again and applied at
        // once.
        reloadAudioSettings();
        return {};
    }

    UClass* cls = objects::findClass(classWord);
    if (!cls) return "Unrecognized class " + classWord;
    // A word no name has is no property's name; looking it up adds nothing.
    UProperty* property = cls->findProperty(findName(propertyWord));
    if (!property) return "Unrecognized property " + propertyWord;

    UObject* defaults = cls->defaultObject.get();
    if (defaults && defaults->values) property->importText(defaults->values + property->offset, value);
    // Existing objects hold values of their own, so changing the defaults alone would not reach
    // them. The defaults object was written above and is passed over here.
    for (UObject* object : objects::allObjects()) {
        if (!object || object == defaults || object->pendingKill || !object->values || object->sharedValues)
            continue;
        // Only a block laid out by a class of C holds the property at its offset.
        if (!object->isA(cls) || object->objectClass->size < property->offset + property->elementSize()) continue;
        property->importText(object->values + property->offset, value);
    }
    // Only properties flagged as config are written out through the defaults; changes to others
    // stay in memory.
    if (defaults && (property->propertyFlags & (PropertyFlags::Config | PropertyFlags::GlobalConfig)))
        defaults->saveConfig(cls);
    return {};
}

// For a class this reads the value in its default object, never that of a particular live object.
// Words after the property name are ignored.
std::string getRow(const Line& line) {
    auto [classWord, afterClass] = splitFirstWord(line.rest);
    const std::string propertyWord = splitFirstWord(afterClass).first;

    if (startsWithIni(classWord)) {
        const std::string_view key = std::string_view(classWord).substr(4);
        // The one render device there is, whatever the ini names.
        if (equalsIgnoreCase(key, "Engine.Engine.GameRenderDevice") && isWord(propertyWord, "Class"))
            return "Class'OpenGLDrv.OpenGLRenderDevice'";
        const std::string section = sectionNamedByIniKey(key);
        // Unlike set, an ini key that leads to no section answers an empty text rather than a
        // message.
        if (section.empty()) return {};
        return config::gameIni().get(section, propertyWord).value_or(std::string());
    }

    UClass* cls = objects::findClass(classWord);
    UObject* defaults = cls ? cls->defaultObject.get() : nullptr;
    // A class without a default object or values has nothing to read, so it gets the same answer
    // as an unknown class.
    if (!defaults || !defaults->values) return "Unrecognized class " + classWord;
    UProperty* property = cls->findProperty(findName(propertyWord));
    if (!property) return "Unrecognized property " + propertyWord;
    return property->exportText(defaults->values + property->offset);
}

std::string musicStatusRow(const Line&) {
    return consoleMusicStatus();
}
std::string soundListRow(const Line&) {
    return consoleSoundList();
}
// This and the following world rows dereference the world untested and therefore must stay under
// When::World in the table.
std::string actorListRow(const Line& line) {
    return consoleActorList(*line.world, line.rest);
}
std::string mapNameRow(const Line& line) {
    return consoleMapName(*line.world);
}
std::string touchRow(const Line& line) {
    return consoleTouch(*line.world, line.rest);
}
std::string triggerRow(const Line& line) {
    return consoleTrigger(*line.world, line.rest);
}
std::string giveItemRow(const Line& line) {
    return consoleGiveItem(*line.world, line.rest);
}
std::string invListRow(const Line& line) {
    return consoleInvList(*line.world);
}
std::string actorStatsRow(const Line& line) {
    return consoleActorStats(*line.world);
}
std::string inspectRow(const Line& line) {
    return consoleInspect(*line.world, line.rest);
}
std::string lookAtActorRow(const Line& line) {
    return consoleLookAtActor(*line.world, line.rest);
}
std::string lookAtRow(const Line& line) {
    return consoleLookAt(*line.world, line.rest);
}
std::string teleportRow(const Line& line) {
    return consoleTeleport(*line.world, line.rest);
}

std::string keyNameRow(const Line& line) {
    // 0 when the rest does not start with a number or the number is out of
    // range; reduced into 0..255 so that -1 names key 255.
    size_t pos = 0;
    int32_t number = 0;
    if (!scanInt(line.rest, pos, number)) number = 0;
    // The remainder keeps the sign of the number, so one % is not enough: -1 gives -1, then 255
    // after adding 256, and the last % leaves it at 255. 300 gives 44, then 300, then 44 again.
    return keyName(((number % 256) + 256) % 256);
}

std::string keyBindingRow(const Line& line) {
    return keyBinding(keyByName(line.rest));
}

// Everything after the key word becomes the binding, so it may hold several words; with nothing
// after it the binding becomes empty. This row does not call save() on the user ini, whereas set
// Input does.
std::string setBindingRow(const Line& line) {
    auto [keyWord, binding] = splitFirstWord(line.rest);
    const uint8_t key = keyByName(keyWord);
    if (key == 0) return {};
    inputState().bindings[key] = binding;
    config::userIni().set("Engine.Input", keyWord, binding);
    return {};
}

// The condition is part of the match: when it fails, the search goes on to later rows and then to
// the exec functions. That is how servertravel raises the event in a net world and uses the travel
// hook otherwise.
enum class When : uint8_t {
    Always,
    // Only while there is a current world.
    World,
    // A current world that is not standalone.
    NetWorld,
    // The host installed travel.
    TravelHook,
};

struct Row {
    // An initializer_list does not own its strings' array. The arrays last here because the table
    // is initialized directly at namespace scope; a list assigned later from a temporary would
    // dangle.
    std::initializer_list<const char*> words;
    When when;
    std::string (*run)(const Line&);
};

// In the order of testing: the first row whose word matches and whose
// condition holds takes the line.
const Row kRows[] = {
    {{"servertravel"}, When::NetWorld, serverTravelEventRow},
    {{"open", "start", "servertravel"}, When::Always, travelRow},
    {{"getping"}, When::Always, netValueRow},
    {{"getloss"}, When::Always, netValueRow},
    {{"disconnect"}, When::TravelHook, disconnectRow},
    {{"reconnect"}, When::Always, callHookRow<&ConsoleHostHooks::reconnect>},
    {{"exit", "quit"}, When::Always, callHookRow<&ConsoleHostHooks::exit>},
    {{"GetCurrentRes"}, When::Always, answerHookRow<&ConsoleHostHooks::currentResolution>},
    {{"GetRes"}, When::Always, answerHookRow<&ConsoleHostHooks::resolutionList>},
    {{"GetColorDepths", "GetCurrentColorDepth"}, When::Always, colorDepthRow},
    {{"SetRes"}, When::Always, setResRow},
    {{"EndFullscreen"}, When::Always, callHookRow<&ConsoleHostHooks::endFullscreen>},
    {{"ToggleFullscreen"}, When::Always, callHookRow<&ConsoleHostHooks::toggleFullscreen>},
    {{"Shot"}, When::Always, callHookRow<&ConsoleHostHooks::screenshot>},
    {{"RMODE", "RELAUNCH", "CANCEL", "FLUSH"}, When::Always, ignoredRow},
    {{"set"}, When::Always, setRow},
    {{"get"}, When::Always, getRow},
    {{"musicstatus"}, When::Always, musicStatusRow},
    {{"soundlist"}, When::Always, soundListRow},
    {{"actorlist"}, When::World, actorListRow},
    {{"mapname"}, When::World, mapNameRow},
    {{"touch"}, When::World, touchRow},
    {{"trigger"}, When::World, triggerRow},
    {{"giveitem"}, When::World, giveItemRow},
    {{"invlist"}, When::World, invListRow},
    {{"actorstats"}, When::World, actorStatsRow},
    {{"inspect"}, When::World, inspectRow},
    {{"lookat_actor"}, When::World, lookAtActorRow},
    {{"lookat"}, When::World, lookAtRow},
    {{"teleport"}, When::World, teleportRow},
    {{"keyname"}, When::Always, keyNameRow},
    {{"keybinding"}, When::Always, keyBindingRow},
    {{"set_binding", "setbind"}, When::Always, setBindingRow},
};

bool holds(When when, const World* world) {
    switch (when) {
    case When::Always:
        return true;
    case When::World:
        return world != nullptr;
    case When::NetWorld:
        return world && world->netMode != NetMode::Standalone;
    case When::TravelHook:
        return bool(consoleHostHooks.travel);
    }
    // Reached only by a value outside the enum; a new condition needs its own case or its rows
    // never match.
    return false;
}

bool isTextProperty(const UProperty& property) {
    return property.propertyType == PropertyType::StrProperty ||
           property.propertyType == PropertyType::StringProperty;
}

// The object a reference property of `owner` holds when the owner is of the
// named class; null otherwise.
UObject* referenceOf(const UObject* owner, const char* ownerClass, int64_t offset) {
    // The class test must come before the read, because the offset is valid only in objects laid
    // out by that class. A null owner gives null, so lookups can be chained.
    if (!isLive(owner) || !owner->isAName(Name(ownerClass))) return nullptr;
    return readField<UObject*>(owner, offset);
}

// Runs the line on the first candidate with an exec function of the word,
// its return value as text in `answer`; false when none has one.
bool runExecFunction(const Line& line, std::string& answer) {
    // The order is the priority: caller, console, local player, weapon, HUD, game. Slots left null
    // are skipped below, so without a world only the caller is asked.
    UObject* candidates[6] = {line.caller};
    if (World* world = line.world) {
        UObject* console = referenceOf(world->viewport, "Player", offsets::Player::Console);
        UObject* pawn = world->localPlayer;
        // A console or pawn that is also the caller already stands in the first slot; null here
        // avoids looking it up twice.
        candidates[1] = console == line.caller ? nullptr : console;
        candidates[2] = pawn == line.caller ? nullptr : pawn;
        candidates[3] = referenceOf(pawn, "Pawn", offsets::Pawn::Weapon);
        candidates[4] = referenceOf(pawn, "PlayerPawn", offsets::PlayerPawn::myHUD);
        candidates[5] = world->game;
    }
    // A word no name has is no function's name; looking it up adds nothing.
    const Name word = findName(line.word);
    if (word.isNone()) return false;
    for (UObject* candidate : candidates) {
        if (!isLive(candidate)) continue;
        UFunction* function = findFunction(candidate, word, false);
        // Only functions flagged Exec may be run from a line. A candidate whose function lacks the
        // flag does not end the search; the next one is still asked.
        if (!function || !(function->functionFlags & FunctionFlags::Exec)) continue;
        ScriptCall call = ScriptCall::forFunction(candidate, function);
        if (!call.valid()) continue;

        std::string remaining = line.rest;
        const size_t count = function->parameters.size();
        for (size_t i = 0; i < count; ++i) {
            UProperty* parameter = function->parameters[i];
            std::string piece;
            // A text parameter in last place takes the whole remainder; any other takes one word.
            // For a number and a text, "5 hello big world" gives 5 and "hello big world"; with the
            // text first it would get only "5".
            if (i + 1 == count && isTextProperty(*parameter)) {
                piece = trimSpaces(remaining);
                remaining.clear();
            } else {
                auto [first, after] = splitFirstWord(remaining);
                piece = std::move(first);
                remaining = std::move(after);
            }
            // When the line runs out of words, the remaining parameters are left as the call set
            // them up.
            if (uint8_t* slot = call.paramAddress(i); slot && !piece.empty())
                parameter->importText(slot, piece);
        }
        call.invoke();
        // A function without a return value leaves the answer empty, yet the line still counts as
        // taken.
        if (const uint8_t* result = call.returnAddress(); result && function->returnProperty)
            answer = function->returnProperty->exportText(result);
        return true;
    }
    return false;
}

} // namespace

std::string sectionNamedByIniKey(std::string_view key) {
    // The last dot is the split because section names contain dots themselves:
    // "Engine.Engine.AudioDevice" is key AudioDevice in section Engine.Engine.
    const size_t dot = key.rfind('.');
    if (dot == std::string_view::npos) return {};
    return config::gameIni().get(key.substr(0, dot), key.substr(dot + 1)).value_or(std::string());
}

void reloadAudioSettings() {
    const ConfigFile& game = config::gameIni();
    const std::string device = game.get("Engine.Engine", "AudioDevice").value_or(std::string());
    auto volume = [&](const char* key) {
        const std::optional<std::string> text = game.get(device, key);
        // Maps 0..255 to 0..1, so "128" gives about 0.5 and a missing entry full volume. Text that
        // is no number reads as 0, and larger values are not clamped here.
        return text ? float(std::strtod(text->c_str(), nullptr) / 255.0) : 1.0f;
    };
    const float sound = volume("SoundVolume");
    const float music = volume("MusicVolume");
    const float speech = volume("SpeechVolume");
    audio::AudioSystem::instance().setVolumes(sound, music, speech);
}

std::string execConsoleCommand(UObject* caller, std::string_view text) {
    auto [word, rest] = splitFirstWord(text);
    if (word.empty()) return {};
    // Read once, so that the condition tested and the row that runs see the same world.
    World* world = currentWorld();
    const Line line{caller, world, text, word, rest};
    for (const Row& row : kRows) {
        bool matches = false;
        for (const char* candidate : row.words)
            matches = matches || isWord(word, candidate);
        // Rows come before exec functions, so a script function cannot replace a word whose row
        // holds.
        if (matches && holds(row.when, world)) return row.run(line);
    }

    std::string answer;
    if (runExecFunction(line, answer)) return answer;
    // Gets the line as it came, untrimmed and unsplit. If this fails too, the caller still
    // receives an empty answer; the message goes only to standard error.
    if (!runInputCommand(text)) {
        // Written whole: the line may hold any byte.
        const std::string message = "unrecognized command: " + std::string(text) + "\n";
        std::fwrite(message.data(), 1, message.size(), stderr);
    }
    return {};
}

} // namespace vc
