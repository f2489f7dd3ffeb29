/*
 * Turns key events into changes of the local player's Input properties and into console lines.
 * loadInputBindings fills the shared InputState from the user's settings; handleKeyEvent tracks
 * which keys are down and runs the bound text with the event stored in that state. runKeyBinding
 * splits the text at "|", and runInputCommand takes each part as an input word or as an alias,
 * whose text goes back through runKeyBinding. updateHeldInput runs the bindings of held keys again
 * and then scales the collected axis values by the frame time.
 */
#include "engine/natives/input_bindings.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/config_file.h"
#include "engine/core/config_store.h"
#include "engine/core/field.h"
#include "engine/core/frame.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/natives/command_words.h"
#include "engine/world/world.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

namespace vc {

namespace {

enum class InputWord : uint8_t { None, Button, Pulse, Toggle, Axis };

InputWord inputWordOf(std::string_view word) {
    if (equalsIgnoreCase(word, "Button")) return InputWord::Button;
    if (equalsIgnoreCase(word, "Pulse")) return InputWord::Pulse;
    if (equalsIgnoreCase(word, "Toggle")) return InputWord::Toggle;
    if (equalsIgnoreCase(word, "Axis")) return InputWord::Axis;
    return InputWord::None;
}

// The key index of any integer, -1 being key 255.
uint8_t keyIndex(int32_t key) {
    // The cast to unsigned makes negative numbers wrap in a defined way: -2 gives 254, and 256
    // gives 0.
    return uint8_t(uint32_t(key) & 0xFFu);
}

// Puts the record's event back however the binding run ends.
class EventScope {
public:
    // The old event is saved before the new one is stored, so scopes can nest, as when a command
    // raises another key event.
    EventScope(InputAction action, float value)
        : state_(inputState()), action_(state_.action), value_(state_.value) {
        state_.action = action;
        state_.value = value;
    }
    ~EventScope() {
        state_.action = action_;
        state_.value = value_;
    }
    EventScope(const EventScope&) = delete;
    EventScope& operator=(const EventScope&) = delete;

private:
    // Must stay declared before action_ and value_, which are initialised through it.
    InputState& state_;
    InputAction action_;
    float value_;
};

// Null without a world. hasOwnValues turns that null away, while runConsoleLine passes it on to
// the console.
UObject* localPlayerPawn() {
    World* world = currentWorld();
    return world ? world->localPlayer : nullptr;
}

// A binding's line that is no input command goes to the console, for the local player.
void runConsoleLine(std::string_view line) {
    // With no console function set, the line is dropped.
    if (const auto& console = bindingConsoleCommand()) console(localPlayerPawn(), line);
}

// Only an object with a block of its own is written: a killed object shares
// one copy of its class defaults with every other killed object of the class.
bool hasOwnValues(const UObject* object) {
    return object && object->objectClass && object->values && !object->sharedValues;
}

float readFloat(const uint8_t* at) {
    float value;
    // The values block is raw bytes; copying them out avoids reading a float through a pointer of
    // another type.
    std::memcpy(&value, at, sizeof value);
    return value;
}

void writeFloat(uint8_t* at, float value) {
    std::memcpy(at, &value, sizeof value);
}

// Multiplies every element of the pawn's Input-flagged floats by the factor.
void scaleInputFloats(UObject* pawn, float factor) {
    if (!hasOwnValues(pawn)) return;
    for (const UProperty* property : pawn->objectClass->properties) {
        if (property->propertyType != PropertyType::FloatProperty ||
            !(property->propertyFlags & PropertyFlags::Input))
            continue;
        for (int32_t element = 0; element < property->arrayDim; ++element) {
            // Elements of an array property lie one after another from its offset.
            uint8_t* at = pawn->values + property->offset + element * int64_t(sizeof(float));
            writeFloat(at, readFloat(at) * factor);
        }
    }
}

// The number after the first "Speed=" (any case) of the text; 1 without one.
float axisSpeed(std::string_view text) {
    static constexpr std::string_view kSpeed = "Speed=";
    // Adding on the left avoids the unsigned wrap that size() minus the length would give for a
    // text shorter than "Speed=".
    for (size_t at = 0; at + kSpeed.size() <= text.size(); ++at) {
        if (!equalsIgnoreCase(text.substr(at, kSpeed.size()), kSpeed)) continue;
        size_t pos = at + kSpeed.size();
        float speed = 1.0f;
        // The first "Speed=" decides: if no number can be read after it, the speed is 1 and no
        // later one is tried.
        return scanFloat(text, pos, speed) ? speed : 1.0f;
    }
    return 1.0f;
}

// Button, Pulse, Toggle or Axis on the local player's property named first
// in `rest`; a property that is missing, lacks the Input flag or has the
// other type is left alone.
void applyInputWord(InputWord word, std::string_view rest) {
    UObject* pawn = localPlayerPawn();
    if (!hasOwnValues(pawn)) return;
    auto [propertyWord, after] = splitFirstWord(rest);
    // A word no name has is no property's name; looking it up adds nothing.
    const Name propertyName = findName(propertyWord);
    // This also covers a command with no property word after it, if the empty word finds no name.
    if (propertyName.isNone()) return;
    const UProperty* property = pawn->objectClass->findProperty(propertyName);
    if (!property || !(property->propertyFlags & PropertyFlags::Input)) return;
    // Axis adds to a float; the other three words work on a byte.
    const PropertyType wanted =
        word == InputWord::Axis ? PropertyType::FloatProperty : PropertyType::ByteProperty;
    if (property->propertyType != wanted) return;

    const InputState& state = inputState();
    // Points at the first element, so an array property is changed only there.
    uint8_t* at = pawn->values + property->offset;
    switch (word) {
    case InputWord::Button:
        // The byte counts the keys that hold the button: with two keys down it is 2, and letting
        // one go leaves 1, still pressed. The test for 0 keeps a release after a reset from
        // wrapping to 255.
        if (state.action == InputAction::Press)
            ++*at;
        else if (state.action == InputAction::Release && *at > 0)
            --*at;
        break;
    case InputWord::Pulse:
        // Release does not clear the 1, unlike with Button.
        if (state.action == InputAction::Press) *at = 1;
        break;
    case InputWord::Toggle:
        // Adding 128 twice wraps round a byte, so presses alternate: 0, 128, 0.
        if (state.action == InputAction::Press) *at = uint8_t(*at + 128);
        break;
    case InputWord::Axis:
        // While a key is held, value is the frame time: Speed=300 over 0.02 seconds adds 6. An
        // Axis event adds a hundredth of its movement times the speed, so a movement of 5 at speed
        // 2 adds 0.1. Both add to the float, so several keys and devices can share one axis.
        if (state.action == InputAction::Hold)
            writeFloat(at, readFloat(at) + axisSpeed(after) * state.value);
        else if (state.action == InputAction::Axis)
            writeFloat(at, readFloat(at) + 0.01f * state.value * axisSpeed(after));
        break;
    case InputWord::None:
        break;
    }
}

// One alias of an [Engine.Input] value:
// (Command="<text>",Alias=<name>) with the parts in any order.
void addAlias(std::vector<InputState::Alias>& aliases, const std::string& value) {
    static constexpr std::string_view kCommand = "Command=\"";
    static constexpr std::string_view kAlias = "Alias=";
    const size_t command = value.find(kCommand);
    const size_t alias = value.find(kAlias);
    // Both labels must be there, spelled in this case; otherwise the line makes no alias.
    if (command == std::string::npos || alias == std::string::npos) return;
    const size_t textStart = command + kCommand.size();
    // The command is all the text up to the next quote, so it may hold commas and "|". Without a
    // closing quote it runs to the end of the value.
    const size_t textEnd = value.find('"', textStart);
    const size_t nameStart = alias + kAlias.size();
    const size_t nameEnd = value.find_first_of(",)", nameStart);
    const std::string name = trimSpaces(std::string_view(value).substr(
        nameStart, nameEnd == std::string::npos ? std::string::npos : nameEnd - nameStart));
    if (name.empty()) return;
    aliases.push_back(
        {Name(name),
         value.substr(textStart, textEnd == std::string::npos ? std::string::npos : textEnd - textStart)});
}

// The number in the brackets is not read: aliases are kept in the order of their lines.
bool isAliasKey(std::string_view key) {
    static constexpr std::string_view kAliases = "Aliases[";
    return key.size() > kAliases.size() && equalsIgnoreCase(key.substr(0, kAliases.size()), kAliases);
}

} // namespace

// Hands out a reference, so the same call serves to set the console function and to run it. The
// static inside is built at the first call, whichever source file makes it.
std::function<void(UObject* caller, std::string_view line)>& bindingConsoleCommand() {
    static std::function<void(UObject*, std::string_view)> console;
    return console;
}

InputState& inputState() {
    static InputState state;
    return state;
}

void buildKeyNames() {
    try {
        Linker* engine = objects::loadPackageLinker(Name("Engine"));
        if (!engine) return;
        // Only a positive result counts as an export; anything else leaves the key names as they
        // were.
        const int32_t found = engine->findExport(Name("EInputKey"), Name("Enum"), "*");
        auto* keys = found > 0 ? dynamic_cast<UEnum*>(engine->objectAt(found)) : nullptr;
        if (!keys) return;
        // What the enum's load queued is loaded too: nothing is left waiting
        // after the engine start-up.
        objects::ensureLoaded(keys);
        objects::flushLoadQueue();
        InputState& state = inputState();
        // The smaller count keeps the loop inside both the enum and the table.
        const size_t count = std::min(keys->names.size(), state.keyNames.size());
        for (size_t i = 0; i < count; ++i) {
            const std::string& text = keys->names[i].toString();
            // The place in the enum is the key number. "IK_Space" is stored as "Space", while a
            // bare "IK_" is kept whole so that it does not become empty.
            state.keyNames[i] = text.size() > 3 && text.compare(0, 3, "IK_") == 0 ? text.substr(3) : text;
        }
    } catch (const std::exception& error) {
        // An unreadable package names no key; the next lookup tries again.
        std::fprintf(stderr, "warning: no key names: %s\n", error.what());
    }
}

std::string keyName(int32_t key) {
    InputState& state = inputState();
    const uint8_t index = keyIndex(key);
    // An empty name sets off a build, so a key the enum does not name tries again at each call and
    // still returns an empty text.
    if (state.keyNames[index].empty()) buildKeyNames();
    return state.keyNames[index];
}

uint8_t keyByName(std::string_view name) {
    InputState& state = inputState();
    // Key 1 stands for the whole table: if it has no name, the names are taken as not loaded yet.
    if (state.keyNames[1].empty()) buildKeyNames();
    // The search starts at 1, which leaves 0 free to mean that no key has this name;
    // loadInputBindings tests for it.
    for (size_t key = 1; key < state.keyNames.size(); ++key)
        if (!state.keyNames[key].empty() && equalsIgnoreCase(state.keyNames[key], name)) return uint8_t(key);
    return 0;
}

std::string keyBinding(int32_t key) {
    return inputState().bindings[keyIndex(key)];
}

void loadInputBindings() {
    // The settings name keys by text, so the names must be there before the section is read.
    buildKeyNames();
    InputState& state = inputState();
    // Old aliases and bindings go first, so lines removed from the settings do not live on.
    // keyDown is left alone: a key held during a reload still counts as held.
    state.aliases.clear();
    for (std::string& binding : state.bindings)
        binding.clear();
    for (const ConfigFile::Entry& entry : config::userIni().sectionEntries("Engine.Input")) {
        if (isAliasKey(entry.key)) {
            addAlias(state.aliases, entry.value);
        } else if (const uint8_t key = keyByName(entry.key)) {
            // When a key is listed twice, the later line wins. Lines that name neither a key nor
            // an alias are skipped.
            state.bindings[key] = entry.value;
        }
    }
}

// The result tells whether a binding ran. Hold and Axis events pass through without touching
// keyDown.
bool handleKeyEvent(uint8_t key, InputAction action, float value) {
    InputState& state = inputState();
    if (action == InputAction::Press) {
        // A repeated press, or a release without a press, is dropped; otherwise the counts that
        // Button keeps would drift. The key is marked even when nothing is bound to it.
        if (state.keyDown[key]) return false;
        state.keyDown[key] = 1;
    } else if (action == InputAction::Release) {
        if (!state.keyDown[key]) return false;
        state.keyDown[key] = 0;
    }
    if (state.bindings[key].empty()) return false;
    EventScope scope(action, value);
    runKeyBinding(state.bindings[key]);
    return true;
}

// The text is taken by value, because a command in it may reload the bindings it came from.
void runKeyBinding(std::string text) {
    // Read once at the start, so all parts of the text run under the same event.
    const InputAction action = inputState().action;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('|', start);
        if (end == std::string::npos) end = text.size();
        const std::string part = trimSpaces(std::string_view(text).substr(start, end - start));
        // After the last part, start lies past the end of the text, which stops the loop.
        start = end + 1;
        if (part.empty()) continue;

        auto [first, afterFirst] = splitFirstWord(part);
        const bool onRelease = equalsIgnoreCase(first, "OnRelease");
        if (action == InputAction::Press) {
            // For "Button bFire | OnRelease Say hi", the press runs the first part and skips the
            // second. A part that is neither input word nor alias goes to the console.
            if (!onRelease && !runInputCommand(part)) runConsoleLine(part);
        } else if (action == InputAction::Release) {
            // The release also runs the plain parts, so that Button can count down, but keeps them
            // from the console, where they already went on the press. Text after OnRelease may
            // reach the console now.
            if (!onRelease)
                runInputCommand(part);
            else if (!runInputCommand(afterFirst))
                runConsoleLine(afterFirst);
        } else {
            // Held keys and axis movement never reach the console, or its line would run again at
            // every update.
            runInputCommand(part);
        }
    }
}

bool runInputCommand(std::string_view line) {
    auto [word, rest] = splitFirstWord(line);
    if (const InputWord inputWord = inputWordOf(word); inputWord != InputWord::None) {
        applyInputWord(inputWord, rest);
        // True even if the property was missing or unsuitable: the word was understood, so the
        // line must not go on to the console.
        return true;
    }
    InputState& state = inputState();
    // Aliases are not expanded inside an alias, so one that names itself cannot recurse without
    // end. Input words still work there, as they are handled above.
    if (state.inAlias || word.empty()) return false;
    for (const InputState::Alias& alias : state.aliases) {
        if (!equalsIgnoreCase(alias.name.toString(), word)) continue;
        // A copy: the command may reload the aliases while it runs.
        std::string command = alias.command;
        state.inAlias = true;
        // Clears the flag on the way out even if the command throws; left set, it would turn off
        // all aliases.
        struct Clear {
            ~Clear() { inputState().inAlias = false; }
        } clear;
        runKeyBinding(std::move(command));
        // Leaves at once, since a reload inside the command may have replaced the list this loop
        // walks.
        return true;
    }
    return false;
}

// Holding a key with Speed=300 for 0.02 seconds adds 6, and the factor 20 / 0.02 = 1000 makes it
// 6000; over 0.05 seconds it is 15 x 400, again 6000. The axis thus shows a rate that does not
// depend on the frame time. The bindings write to the local player; only the scaling uses the pawn
// passed in.
void updateHeldInput(UObject* pawn, float deltaTime) {
    if (!pawn || !pawn->objectClass) return;
    // A time of exactly -1 is a signal: the axes are multiplied by 0 and no binding runs.
    if (deltaTime == -1.0f) {
        scaleInputFloats(pawn, 0.0f);
        return;
    }
    // Key 255 is never refreshed.
    InputState& state = inputState();
    for (size_t key = 0; key < 255; ++key) {
        if (!state.keyDown[key] || state.bindings[key].empty()) continue;
        EventScope scope(InputAction::Hold, deltaTime);
        runKeyBinding(state.bindings[key]);
    }
    // A frame of no time (or a time that is no time at all) moves nothing:
    // 20 / t would make the axes infinite or not a number.
    scaleInputFloats(pawn, deltaTime > 0.0f && std::isfinite(20.0f / deltaTime) ? 20.0f / deltaTime : 0.0f);
}

void resetHeldInput(UObject* pawn) {
    // Done before the pawn is checked, so the keys are let go even without one. Later releases of
    // keys still held are then dropped by handleKeyEvent.
    inputState().keyDown.fill(0);
    if (!hasOwnValues(pawn)) return;
    for (const UProperty* property : pawn->objectClass->properties) {
        if (!(property->propertyFlags & PropertyFlags::Input)) continue;
        // Bytes per element; 0 marks a type that is left untouched.
        const int64_t size = property->propertyType == PropertyType::FloatProperty  ? int64_t(sizeof(float))
                             : property->propertyType == PropertyType::ByteProperty ? 1
                                                                                    : 0;
        // Clears all elements of the array; a float with all bytes zero is 0.0.
        if (size != 0) std::memset(pawn->values + property->offset, 0, size_t(size * property->arrayDim));
    }
}

void nativeReloadInputBindings(UObject*, Frame& frame, void*) {
    frame.endParms();
    loadInputBindings();
}

} // namespace vc
