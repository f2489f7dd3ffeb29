// Sound file bytes from a hostile package: decoding must neither crash nor
// read outside the bytes, and what it returns must be consistent and no
// more than the bytes can hold.

#include "engine/audio/decoded_sound.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto sound = vc::audio::decodeSound(data, size);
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
    return 0;
}
