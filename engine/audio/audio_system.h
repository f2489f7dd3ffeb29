#pragma once

#include <cstdint>
#include <vector>

namespace vc {
class UObject;
}

namespace vc::audio {

// Where the music stands.
struct MusicState {
    // Null when no music plays.
    UObject* music = nullptr;
    int32_t section = 0;
    int32_t order = 0;
    int32_t row = 0;
    uint8_t pending = 0;
};

// One active voice as the status words report it.
struct VoiceSnapshot {
    // Either may be null.
    UObject* sound = nullptr;
    UObject* actor = nullptr;
    int32_t slot = 0;
    // The two gains in the order the mixer keeps them.
    float gains[2] = {0.0f, 0.0f};
    uint8_t ambient = 0;
};

// The process-wide audio system, as far as the world and the console use it.
// The engine stand-ins define the calls until the output device and voices
// exist.
class AudioSystem {
public:
    // Stops the actor's looping voices and detaches its other voices from it.
    static void stopActorSounds(UObject* actor);
    // Read under the audio lock.
    static MusicState musicState();
    // The active voices in voice order, read under the audio lock.
    static std::vector<VoiceSnapshot> voiceSnapshots();
    // Each volume is clamped to 0..1 and applied.
    static void setVolumes(float sound, float music, float speech);
};

} // namespace vc::audio
