#include "engine/audio/audio_system.h"
#include "engine/core/config_store.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// The audio settings of any configuration text, then a voice whose numbers
// come from the input's first 48 bytes (positions, rotation, radius, volume,
// pitch, Doppler factor, occlusion, as script values reach them unchecked):
// the channel count stays within [1, 64], and the gains, pan and channel
// choice stay within their ranges without undefined behaviour.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vc::audio::AudioSystem& system = vc::audio::AudioSystem::instance();
    float numbers[12] = {};
    const size_t taken = size < sizeof(numbers) ? size : sizeof(numbers);
    std::memcpy(numbers, data, taken);

    vc::config::gameIni() = vc::ConfigFile();
    vc::config::gameIni().merge(
        std::string_view(reinterpret_cast<const char*>(data) + taken, size - taken));
    system.readConfig();
    if (system.effectsChannels < 1 || system.effectsChannels > 64) __builtin_trap();

    system.setVolumes(numbers[9], numbers[10], numbers[11]);
    system.listener.viewRotation = {int32_t(size * 2654435761u), int32_t(size * 40503u), -int32_t(size)};
    vc::audio::Voice voice;
    auto sound = std::make_shared<vc::audio::DecodedSound>();
    sound->sampleRate = 44100;
    voice.decoded = sound;
    voice.spatial = true;
    voice.location = {numbers[0], numbers[1], numbers[2]};
    voice.radius = numbers[3];
    voice.volume = numbers[4];
    voice.pitch = numbers[5];
    voice.doppler = vc::audio::dopplerFactor({numbers[6], numbers[7], 0}, voice.location, {}, system.dopplerSpeed);
    voice.occlusion = numbers[8];
    system.computeGains(voice);
    if (voice.gain < 128 || voice.gain > 32767) __builtin_trap();
    if (voice.pan < 0 || voice.pan > 32767) __builtin_trap();
    if (voice.dryLeft < 0 || voice.dryRight < 0) __builtin_trap();
    voice.loudness = numbers[4];
    system.voices.clear();
    system.allocateVoice(voice, false);
    system.allocateVoice(voice, false);
    for (const vc::audio::Voice& held : system.voices)
        if (held.channel < -1 || held.channel >= system.effectsChannels) __builtin_trap();
    system.voices.clear();
    return 0;
}
