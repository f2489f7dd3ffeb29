#pragma once

#include "engine/core/name.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Key bindings: the host's key and analogue events become changes of the
// local player's Input-flagged properties and console commands.
namespace vc {

class UObject;
struct Frame;

// What a key event does; other values pass through and only reach input
// commands, which ignore them.
enum class InputAction : uint8_t { None = 0, Press = 1, Hold = 2, Release = 3, Axis = 4 };

// The process-wide input record.
struct InputState {
    struct Alias {
        Name name;
        std::string command;
    };
    // Binding text of each key index; empty when unbound.
    std::array<std::string, 256> bindings;
    std::array<uint8_t, 256> keyDown{};
    // In file order; the first of a name wins.
    std::vector<Alias> aliases;
    // Name of each key index; empty when the index has none.
    std::array<std::string, 256> keyNames;
    // The event being processed; None and 0 outside events.
    InputAction action = InputAction::None;
    float value = 0.0f;
    // Set while an alias's command runs: no alias expands inside another.
    bool inAlias = false;
};

// The record, created empty on first use.
InputState& inputState();
// Copies the entry names of the Engine package's EInputKey into the key
// names ("IK_Space" becomes "Space"); changes nothing without the package or
// the enum.
void buildKeyNames();
// The name of the key index reduced into 0..255 (-1 is key 255); builds the
// names first when that name is empty.
std::string keyName(int32_t key);
// The first key from 1 to 255 whose name equals the text ignoring ASCII case;
// 0 when none.
uint8_t keyByName(std::string_view name);
// The binding text of the key index reduced into 0..255.
std::string keyBinding(int32_t key);
// Clears the aliases and bindings, then reads them from [Engine.Input] of the
// user ini.
void loadInputBindings();
// One key event; true when a binding ran. A second press without a release,
// and a release of a key that is not down, are ignored.
bool handleKeyEvent(uint8_t key, InputAction action, float value);
// The world's input hook: a frame time before PlayerInput refreshes the held
// keys and scales the pawn's axes to the frame; -1 after PlayerTick zeroes them.
void updateHeldInput(UObject* pawn, float deltaTime);
// Forgets every held key and zeroes the pawn's Input floats and bytes; the
// pawn may be null.
void resetHeldInput(UObject* pawn);
// Runs a binding text part by part with the record's current action and
// value. Takes its own copy: a part may rebind the key or reload the bindings.
void runKeyBinding(std::string text);
// Runs one input command; true when the line's first word is Button, Pulse,
// Toggle or Axis, or an alias that ran.
bool runInputCommand(std::string_view line);
// Where a binding's line that is no input command goes, with the local player
// (or null) as the caller: the console command language, which sits above the
// bindings and installs it at start-up. While it is empty such lines are dropped.
std::function<void(UObject* caller, std::string_view line)>& bindingConsoleCommand();

// PlayerPawn.ResetKeyboard: reloads the aliases and bindings.
void nativeReloadInputBindings(UObject* self, Frame& frame, void* result);

} // namespace vc
