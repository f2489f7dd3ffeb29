// Sound file bytes from a hostile package: decoding must neither crash nor
// read outside the bytes, and what it returns must be consistent and no
// more than the bytes can hold. Played by three sound objects with room for
// one and a half of its samples, the voices and the cache must hold no more
// than that room, whatever the header announces.

#include "engine/audio/audio_system.h"
#include "engine/audio/decoded_sound.h"
#include "engine/resources/resource_classes.h"

#include <array>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto sound = vc::audio::decodeSound(data, size);
    if (!sound) return 0;
    const uint64_t frames = sound->frameCount();
    if (sound->channels == 0 || sound->sampleRate == 0 || sound->samples.size() != sound->samples16.size() ||
        sound->samples.size() > vc::audio::kMaxDecodedSamples ||
        sound->samples.size() > uint64_t(size) * vc::audio::kDecodedSamplesPerByte ||
        sound->samples.size() % sound->channels != 0)
        std::abort();
    // The header read promises no fewer samples than the decode gives.
    if (vc::audio::soundShape(data, size).samples < sound->samples.size()) std::abort();
    if (sound->hasLoop && !(sound->loopStart < sound->loopEnd && sound->loopEnd <= frames)) std::abort();

    vc::audio::AudioSystem& system = vc::audio::AudioSystem::instance();
    system.initOffline(44100);
    const uint64_t bytes = sound->samples.size() * (sizeof(float) + sizeof(int16_t));
    sound.reset();
    system.soundCacheBytes = bytes + bytes / 2;
    std::array<vc::USound, 3> objects;
    for (vc::USound& object : objects) {
        object.data.assign(data, data + size);
        system.playSound(&object, nullptr, 0, {}, false, false, 1, 0, 1);
        system.waitForDecodes();
        if (system.heldSampleBytes() > system.soundCacheBytes) std::abort();
    }
    system.shutdown();
    system.soundCacheBytes = vc::audio::AudioSystem::kSoundCacheBytes;
    return 0;
}
