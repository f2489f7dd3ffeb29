#include "engine/vm/probes.h"

#include <array>
#include <cstdint>

namespace vc {

namespace {

// Probe numbers by name index, open addressed in a power-of-two table: every
// event call asks, and a multiply and a mask cost less than a general hash
// map's division.
class ProbeTable {
public:
    ProbeTable() {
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
        for (int i = 0; i < kProbeCount; ++i) {
            const uint32_t key = Name(names[size_t(i)]).index();
            size_t slot = home(key);
            while (slots_[slot].key != 0 && slots_[slot].key != key)
                slot = (slot + 1) & kMask;
            if (slots_[slot].key == 0) slots_[slot] = {key, i};
        }
    }

    int find(Name name) const {
        const uint32_t key = name.index();
        // None is no probe, and 0 marks an empty slot.
        if (key == 0) return -1;
        for (size_t slot = home(key);; slot = (slot + 1) & kMask) {
            if (slots_[slot].key == key) return slots_[slot].probe;
            if (slots_[slot].key == 0) return -1;
        }
    }

private:
    // Four slots per probe keep the runs short; never full, so a search ends.
    static constexpr int kBits = 8;
    static constexpr size_t kMask = (size_t(1) << kBits) - 1;
    static_assert((size_t(1) << kBits) >= 4 * kProbeCount);

    struct Slot {
        uint32_t key = 0;
        int probe = -1;
    };

    static size_t home(uint32_t key) { return size_t((key * 0x9E3779B1u) >> (32 - kBits)); }

    std::array<Slot, size_t(1) << kBits> slots_{};
};

} // namespace

int probeIndex(Name name) {
    static const ProbeTable table;
    return table.find(name);
}

} // namespace vc
