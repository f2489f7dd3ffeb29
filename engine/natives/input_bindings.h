#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The parts of the key bindings that the console command interpreter reaches.
// The engine stand-ins define them until the bindings exist.
namespace vc {

// The name of key index `key` modulo 256; empty when the index has none.
std::string keyName(int32_t key);
// The first key from 1 to 255 whose name equals the text ignoring ASCII case;
// 0 when none.
uint8_t keyByName(std::string_view name);
// The binding text of key index `key` modulo 256.
std::string keyBinding(int32_t key);
// Makes the text the binding of the key.
void setKeyBinding(uint8_t key, const std::string& binding);
// Runs one input command; true when the line's first word is an input
// command or an alias that ran.
bool runInputCommand(std::string_view line);

class UObject;
// Forgets the held keys and zeroes the player's input properties when a new
// pawn takes over; the pawn may be null.
void resetHeldInput(UObject* pawn);

} // namespace vc
