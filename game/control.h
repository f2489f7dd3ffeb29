#pragma once

// The control channel: command lines from standard input (or the --at
// actions) run against the current world and its player pawns, with one
// printed answer per command on standard output.

#include "engine/core/math_types.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vc {
class UObject;
class World;
} // namespace vc

class Game;

// Every complete line that standard input has delivered so far, oldest
// first, without waiting: standard input is read only while select says it
// is readable. An unterminated last line stays pending; after end of file
// or a read error standard input is never read again.
std::vector<std::string> readControlLines();

// Moves every line-feed-terminated line at the front of `pending` into
// `lines` (without its line feed) and leaves the unterminated rest. A line
// longer than `kMaxControlLine` is dropped with a one-line error; an
// unterminated rest over the limit is kept only as far as needed to know it.
constexpr size_t kMaxControlLine = 64 * 1024;
void cutControlLines(std::string& pending, std::vector<std::string>& lines);

// A line's verb (the text before its first space, or all of it) and the
// rest (after that space, or empty).
struct ControlLine {
    std::string_view verb;
    std::string_view rest;
};
ControlLine splitControlLine(std::string_view line);

// The verbs both loops share: players, dump, place, face and give; any other
// verb does nothing.
void runWorldCommand(vc::World& world, std::string_view verb, std::string_view rest);
// "dump <class> <property>...": one line per actor of the class.
void dumpActor(vc::World& world, std::string_view rest);
// "place|face <player> <class> [index [distance [height]]]": moves the
// player next to the actor (place) and turns it towards the actor.
void controlPlace(vc::World& world, std::string_view rest, bool place);
// "give <player> <class>": spawns the item at the player and lets it touch
// the player; what is left of it afterwards is destroyed.
void controlGive(vc::World& world, std::string_view rest);
// Turns the pawn to look at the point through ClientSetLocation and prints
// where it stands.
void placePawn(vc::UObject* pawn, const vc::Vector& point);
// The live actors whose class is, or derives from, the class named by the text.
std::vector<vc::UObject*> actorsOfClass(vc::World& world, std::string_view className);
// The first live player pawn whose PlayerName is the text, byte for byte.
vc::UObject* findPawnByName(vc::World& world, std::string_view playerName);

// The windowed client's interpreter of one control line or --at action.
void runClientCommand(Game& game, std::string_view line);
