#include "engine/audio/audio_system.h"
#include "engine/resources/resource_classes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// A mixed scene from the input: a sound with any loop points, a voice with
// any step, position and flags, zone reverb values as a map stores them, and
// the rest of the input as a music module played from any section with any
// transition. Three blocks are mixed; every output float must be finite and
// within [-1, 1].
namespace {

constexpr size_t kHeader = 42;

template <typename T> T take(const uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    vc::audio::AudioSystem& system = vc::audio::AudioSystem::instance();
    system.initOffline(44100);

    auto sound = std::make_shared<vc::audio::DecodedSound>();
    sound->sampleRate = 22050;
    sound->channels = data[0] % 4;
    const uint8_t flags = data[1];
    sound->hasLoop = flags & 1;
    sound->loopStart = take<uint32_t>(data + 2);
    sound->loopEnd = take<uint32_t>(data + 6);
    const size_t samples = size_t(data[20]) * 16 + (flags >> 5);
    for (size_t i = 0; i < samples; ++i) {
        sound->samples16.push_back(int16_t(i * 7919));
        sound->samples.push_back(float(sound->samples16.back()) / 32768.0f);
    }
    vc::audio::Voice voice;
    voice.decoded = sound;
    voice.loop = flags & 2;
    voice.stopping = flags & 8;
    voice.pending = flags & 16;
    voice.step = take<uint32_t>(data + 10);
    voice.position = take<uint32_t>(data + 14);
    voice.fraction = take<uint16_t>(data + 18);
    voice.dryLeft = voice.dryRight = voice.sendLeft = voice.sendRight = 30000;
    system.voices.push_back(voice);
    system.voices.push_back(voice);

    if (flags & 4) {
        // The zone's bytes and cutoff, within the ranges the zone reader gives.
        vc::audio::ReverbParameters p;
        p.values[0] = float(data[21]) / 255.0f;
        p.values[1] = float(std::clamp(take<int32_t>(data + 22), 0, 44100));
        for (int k = 0; k < 6; ++k) {
            p.values[size_t(2 + k)] = float(std::clamp(data[26 + k] * 0.002, 0.001, 0.34));
            p.values[size_t(8 + k)] = float(std::clamp(data[32 + k] / 255.0, 0.001, 0.999));
        }
        system.reverb.configure(p, system.outputRate);
    }

    vc::UMusic music;
    music.data.assign(data + kHeader, data + size);
    system.playMusic(&music, data[38], data[39]);
    const uint64_t block = take<uint16_t>(data + 40) % 2048;
    std::vector<float> out(2 * block);
    for (int i = 0; i < 3; ++i) {
        system.mixOffline(out.data(), block);
        for (float v : out)
            if (!(v >= -1.0f && v <= 1.0f)) __builtin_trap();
        if (i == 0) system.playMusic(nullptr, 0, data[39]);
    }
    system.shutdown();
    return 0;
}
