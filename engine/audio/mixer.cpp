// The block the device plays: voices resampled from their 16-bit samples,
// the reverb over their sends, the music with its fade, then the clamp.

#include "engine/audio/audio_system.h"

#include <algorithm>
#include <climits>

namespace vc::audio {

namespace {

// The Q15 gains of a voice scaled so that gain * interpolated sample lands
// on the output scale: Q15 * 2^-30 for the gain, 2^-15 for the sample weights.
constexpr float kGainScale = 1.0f / 35184372088832.0f; // 2^-45

struct VoiceGains {
    float dryLeft, dryRight, sendLeft, sendRight;
};

// Mixes one voice into the block. C channels, N samples in both arrays of
// the sound, F = N / C frames; only channels 0 and 1 are heard.
void mixVoice(Voice& voice, float* output, float* send, uint64_t frames) {
    const DecodedSound* sound = voice.decoded.get();
    const uint64_t channels = sound ? sound->channels : 0;
    const uint64_t samples = sound ? std::min<uint64_t>(sound->samples.size(), sound->samples16.size()) : 0;
    if (channels == 0 || samples < channels || voice.stopping) {
        voice.finished = true;
        return;
    }
    const uint64_t count = samples / channels;
    // Loop points that enclose nothing are no loop points.
    const bool soundLoops = sound->hasLoop && sound->loopStart < sound->loopEnd;
    const bool loops = voice.loop || soundLoops;
    const uint64_t loopStart = soundLoops ? sound->loopStart : 0;
    const uint64_t loopEnd = soundLoops ? sound->loopEnd : count;
    const VoiceGains g{float(voice.dryLeft) * kGainScale, float(voice.dryRight) * kGainScale,
                       float(voice.sendLeft) * kGainScale, float(voice.sendRight) * kGainScale};
    const uint32_t fractionStep = voice.step & 0xFFFE;
    const uint64_t wholeStep = voice.step >> 16;
    const int16_t* data = sound->samples16.data();
    uint64_t position = voice.position;
    uint32_t fraction = voice.fraction & 0xFFFF;

    auto advance = [&] {
        fraction += fractionStep;
        position += wholeStep + (fraction >> 16);
        fraction &= 0xFFFF;
    };
    auto interpolate = [&](uint64_t at, uint64_t next, int32_t w) {
        return float((32767 - w) * int32_t(data[at]) + w * int32_t(data[next]));
    };
    uint64_t f = 0;
    for (; f < frames; ++f) {
        if (loops && position >= loopEnd) position = loopStart + (position - loopStart) % (loopEnd - loopStart);
        if (position >= count) {
            voice.finished = true;
            break;
        }
        const uint64_t next = position + 1 < count ? position + 1 : position;
        const int32_t w = int32_t(fraction >> 1);
        float left, right;
        if (channels == 1) {
            left = right = interpolate(position, next, w);
        } else {
            left = interpolate(position * channels, next * channels, w);
            right = interpolate(position * channels + 1, next * channels + 1, w);
        }
        output[2 * f] += g.dryLeft * left;
        output[2 * f + 1] += g.dryRight * right;
        send[2 * f] += g.sendLeft * left;
        send[2 * f + 1] += g.sendRight * right;
        advance();
    }
    voice.position = position;
    voice.fraction = fraction;
}

} // namespace

void AudioSystem::mix(float* output, uint64_t frames) {
    const uint64_t floats = 2 * frames;
    std::fill(output, output + floats, 0.0f);
    if (sendBuffer.size() < floats) sendBuffer.resize(floats);
    float* send = sendBuffer.data();
    std::fill(send, send + floats, 0.0f);

    for (Voice& voice : voices) {
        if (voice.finished || ((voice.pending || voice.waiting) && !voice.stopping)) continue;
        mixVoice(voice, output, send, frames);
    }
    // Also without voices, so tails decay.
    reverb.processIfEnabled(send, output, frames);
    std::erase_if(voices, [](const Voice& voice) { return voice.finished; });

    if (music.player && music.active) {
        if (frames > 0) {
            if (musicBuffer.size() < floats) musicBuffer.resize(floats);
            float* tune = musicBuffer.data();
            for (uint64_t done = 0; done < frames;) {
                const int chunk = int(std::min<uint64_t>(frames - done, INT_MAX / 2));
                music.player->mix(tune + 2 * done, chunk);
                done += uint64_t(chunk);
            }
            const float fadeStep = music.fadeRate / float(outputRate);
            auto gainAt = [&](float level) {
                const int32_t k = int32_t(musicVolume * std::max(level, 0.0f) * 127.0f);
                return float(k * k) / 16129.0f;
            };
            float gain = gainAt(music.fadeLevel);
            for (uint64_t f = 0; f < frames; ++f) {
                if (music.switchPending) {
                    music.fadeLevel -= fadeStep;
                    gain = gainAt(music.fadeLevel);
                }
                output[2 * f] += tune[2 * f] * gain;
                output[2 * f + 1] += tune[2 * f + 1] * gain;
            }
        }
        // The switch waits twice the latency after silence, so the faded
        // tail has left the device before the next music starts.
        if (music.switchPending && music.fadeLevel < -0.002f * music.fadeRate * latency) switchPendingMusic();
    }

    for (uint64_t i = 0; i < floats; ++i)
        output[i] = std::min(std::max(output[i], -1.0f), 1.0f);
}

} // namespace vc::audio
