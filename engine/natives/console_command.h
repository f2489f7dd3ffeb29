#pragma once

#include "engine/natives/command_words.h"

#include <string>
#include <string_view>

// The console command language: one line, its first word the command.
namespace vc {

class UObject;
class World;

// Runs one line on behalf of the caller (may be null) and answers a text;
// failures are answers, never exceptions. A line nothing takes prints
// "unrecognized command: <line>" on standard error.
std::string execConsoleCommand(UObject* caller, std::string_view line);

// The game ini's value of the key "Section.Key" (split at its last dot); empty
// without a dot or when the section or key is missing.
std::string sectionNamedByIniKey(std::string_view key);
// Applies the sound, music and speech volumes of the audio device's section of
// the game ini (0..255 each, 255 when missing).
void reloadAudioSettings();

// The debugging words; each takes the rest of the line and answers a text.
// The world words expect the current world.
std::string consoleMusicStatus();
std::string consoleSoundList();
std::string consoleActorList(World& world, const std::string& rest);
std::string consoleMapName(World& world);
std::string consoleTouch(World& world, const std::string& rest);
std::string consoleTrigger(World& world, const std::string& rest);
std::string consoleGiveItem(World& world, const std::string& rest);
std::string consoleInvList(World& world);
std::string consoleActorStats(World& world);
std::string consoleInspect(World& world, const std::string& rest);
std::string consoleLookAtActor(World& world, const std::string& rest);
std::string consoleLookAt(World& world, const std::string& rest);
std::string consoleTeleport(World& world, const std::string& rest);

} // namespace vc
