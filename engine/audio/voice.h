#pragma once

#include "engine/audio/decoded_sound.h"
#include "engine/core/math_types.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace vc {
class UObject;
class USound;
} // namespace vc

namespace vc::audio {

// The sound slot whose voices follow the speech volume.
constexpr int32_t kSpeechSlot = 5;
// The slot of an actor's ambient sound.
constexpr int32_t kAmbientSlot = 4;

// One sound playing in the mixer.
struct Voice {
    // 0 until the voice is added.
    uint32_t id = 0;
    std::shared_ptr<const DecodedSound> decoded;
    // None once the sound object is erased; the voice plays on from decoded.
    USound* sound = nullptr;
    uint64_t position = 0;
    // Low 16 bits: the fraction of a frame in 1/65536.
    uint32_t fraction = 0;
    // Frames per output frame, 16.16.
    uint32_t step = 0x10000;
    float dryLeftF = 0.0f;
    float dryRightF = 0.0f;
    // Q15, 32767 is unity.
    int32_t dryLeft = 0;
    int32_t dryRight = 0;
    int32_t sendLeft = 0;
    int32_t sendRight = 0;
    // Volume weighted by distance; chooses which voice keeps a channel.
    float loudness = 0.0f;
    bool loop = false;
    bool stopping = false;
    bool finished = false;
    bool ambient = false;
    // Not mixed until the level update has positioned it (unless stopping).
    bool pending = false;
    // Its sound is still decoding: it holds its channel and is mixed once
    // the samples arrive (unless stopping).
    bool waiting = false;
    UObject* actor = nullptr;
    // 0 no slot, kAmbientSlot, kSpeechSlot ...
    int32_t slot = 0;
    // -1 when the voice lost its channel.
    int32_t channel = -1;
    Vector location;
    float volume = 0.0f;
    float radius = 0.0f;
    float pitch = 0.0f;
    float doppler = 1.0f;
    // 0 to 0.5.
    float occlusion = 0.0f;
    // Q15, 128 to 32767.
    int32_t gain = 0;
    // 0 left, 16383 centre, 32767 right.
    int32_t pan = 16383;
    bool spatial = false;
};

// One live voice as the console lists it.
struct VoiceSnapshot {
    uint32_t id = 0;
    USound* sound = nullptr;
    UObject* actor = nullptr;
    int32_t slot = 0;
    float dryLeft = 0.0f;
    float dryRight = 0.0f;
    float loudness = 0.0f;
    uint32_t ambient = 0;
    int32_t channel = -1;
    int32_t gain = 0;
    int32_t pan = 0;
    float occlusion = 0.0f;
    // step / 65536.
    double rateRatio = 0.0;
};

struct Spatial {
    int32_t pan = 16383;
    float attenuation = 1.0f;
};

// Pan and distance attenuation of a source heard from the listener; angles of
// the rotation in 65536 units per turn. A source behind pans like its mirror
// in front, and inside a tenth of the radius the pan moves towards the centre.
Spatial spatialize(const Vector& listener, const Rotator& rotation, const Vector& source, float radius);

// 0 to 127: the louder of the two volume bytes on the master scale.
int32_t masterLevel(int32_t soundByte, int32_t speechByte);
// The master factor of a level, Q15: M(127) = 31751.
int32_t masterFactor(int32_t level);

// Q15 gain, 128 to 32767, of a voice: its volume, distance attenuation and
// occlusion, and the balance of the sound and speech volume bytes.
int32_t voiceGain(int32_t soundByte, int32_t speechByte, bool isSpeech, float attenuation, float occlusion,
                  float volume);

// The left and right Q15 gains of a voice for a pan and master level, scaled
// by weight / 128 (128 the dry path, 127 the reverb sends).
std::pair<int32_t, int32_t> panGains(int32_t gain, int32_t pan, int32_t level, int32_t weight);
// panGains as floats (times 2^-15).
std::pair<float, float> sendGains(int32_t gain, int32_t pan, int32_t level, int32_t weight);

// Frames of the sound per output frame, 16.16. Rates and factors outside
// the range the mixer can play are clamped, never undefined.
uint32_t pitchStep(uint32_t sampleRate, uint32_t outputRate, float pitch, float doppler);

// Pitch factor in [0.5, 2] of a moving source; only its velocity counts.
float dopplerFactor(const Vector& velocity, const Vector& source, const Vector& listener, float speedOfSound);

// The radius of an actor's sound radius byte.
float soundRadius(uint8_t radiusByte);

// The nearest byte to a volume clamped to [0, 1] (NaN counts as 0).
int32_t volumeByte(float volume);

} // namespace vc::audio
