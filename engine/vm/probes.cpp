#include "engine/vm/probes.h"

#include <array>
#include <unordered_map>

namespace vc {

int probeIndex(Name name) {
    static const std::unordered_map<Name, int> numbers = [] {
        // In bit order; the script compiler numbers the states' masks the same way.
        static constexpr std::array<const char*, kProbeCount> names = {
            "Spawned",      "Destroyed",       "GainedChild",     "LostChild",
            "Probe4",       "Probe5",          "Trigger",         "UnTrigger",
            "Timer",        "HitWall",         "Falling",         "Landed",
            "ZoneChange",   "Touch",           "UnTouch",         "Bump",
            "BeginState",   "EndState",        "BaseChange",      "Attach",
            "Detach",       "ActorEntered",    "ActorLeaving",    "KillCredit",
            "AnimEnd",      "EndedRotation",   "InterpolateEnd",  "EncroachingOn",
            "EncroachedBy", "FootZoneChange",  "HeadZoneChange",  "PainTimer",
            "SpeechTimer",  "MayFall",         "Probe34",         "Die",
            "Tick",         "PlayerTick",      "Expired",         "Probe39",
            "SeePlayer",    "EnemyNotVisible", "HearNoise",       "UpdateEyeHeight",
            "SeeMonster",   "SeeFriend",       "SpecialHandling", "BotDesireability",
            "Probe48",      "Probe49",         "Probe50",         "Probe51",
            "Probe52",      "Probe53",         "Probe54",         "Probe55",
            "Probe56",      "Probe57",         "Probe58",         "Probe59",
            "Probe60",      "Probe61",         "Probe62",         "All"};
        std::unordered_map<Name, int> map;
        map.reserve(names.size());
        for (int i = 0; i < kProbeCount; ++i)
            map.emplace(Name(names[size_t(i)]), i);
        return map;
    }();
    auto it = numbers.find(name);
    return it == numbers.end() ? -1 : it->second;
}

} // namespace vc
