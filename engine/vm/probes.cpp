#include "engine/vm/probes.h"

#include <array>
#include <cstdint>
#include <vector>

namespace vc {

int probeIndex(Name name) {
    // By name index: the probe names are entered once, here, and every event
    // a world step raises asks, so the lookup is one bounded array read.
    static const std::vector<int8_t> numbers = [] {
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
        std::vector<int8_t> table;
        for (int i = 0; i < kProbeCount; ++i) {
            const uint32_t index = Name(names[size_t(i)]).index();
            if (index >= table.size()) table.resize(size_t(index) + 1, -1);
            table[index] = int8_t(i);
        }
        return table;
    }();
    const uint32_t index = name.index();
    return index < numbers.size() ? numbers[index] : -1;
}

} // namespace vc
