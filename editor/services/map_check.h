#pragma once

// The map check: faults that make a map misbehave in the game, found without
// changing the level (brush models and their polygon lists not loaded yet
// are loaded).

#include <cstdint>
#include <string>
#include <vector>

namespace vc {

class ULevel;
class UObject;

enum class MapCheckSeverity : uint8_t { Error = 0, Warning = 1 };

struct MapCheckIssue {
    MapCheckSeverity severity = MapCheckSeverity::Error;
    // The actor concerned; null for an issue of the whole level.
    UObject* actor = nullptr;
    std::string text;
};

// The issues in the order the checks run: first actor, player start, then
// per actor (in list order) name, class, brush, placement, event, light, zone
// info and trigger. Empty for a null level and for a map without faults.
std::vector<MapCheckIssue> checkMap(ULevel* level);
// "Error" for Error, "Warning" for every other value.
const char* mapCheckSeverityName(MapCheckSeverity severity);

} // namespace vc
