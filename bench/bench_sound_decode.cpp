// Decoding a sound against the decoding library's own read of the same file,
// and the level audio update of a busy level.

#include "bench/bench_world.h"
#include "engine/audio/audio_system.h"
#include "engine/audio/decoded_sound.h"
#include "tools/kit/wav_file.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// 10 s of 44.1 kHz stereo 16-bit.
const std::vector<uint8_t>& tenSeconds() {
    // Built once on first call and kept for the whole run, so both decode benchmarks read the very
    // same bytes.
    static const std::vector<uint8_t> file = [] {
        // 44,100 frames a second for 10 s gives 441,000 frames; two channels make it 882,000
        // samples, stored interleaved.
        std::vector<int16_t> samples(size_t(441000) * 2);
        // The index runs over both channels, so left and right take neighbouring points of one
        // sine. The peak of 12000 stays well inside the 16-bit range.
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = int16_t(12000 * std::sin(double(i) * 0.01));
        return vc::test::wav16(2, 44100, samples);
    }();
    return file;
}

void BM_DecodeSoundTenSecondWav(benchmark::State& state) {
    const std::vector<uint8_t>& file = tenSeconds();
    for (auto _ : state) {
        auto sound = vc::audio::decodeSound(file.data(), file.size());
        benchmark::DoNotOptimize(sound);
    }
    // Counts bytes of the encoded file, as the library's benchmark does, so the two throughput
    // figures can be set side by side.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}
BENCHMARK(BM_DecodeSoundTenSecondWav)->Unit(benchmark::kMillisecond);

// The peer: the library reads the whole file into one 16-bit buffer.
struct Memory {
    // Borrowed, not owned: the vector must outlive the handle that reads through it.
    const std::vector<uint8_t>* bytes;
    sf_count_t at = 0;
};

void BM_LibraryReadTenSecondWav(benchmark::State& state) {
    const std::vector<uint8_t>& file = tenSeconds();
    SF_VIRTUAL_IO io{};
    // The callbacks capture nothing, so they convert to plain C function pointers; each finds its
    // state through the pointer given to sf_open_virtual.
    io.get_filelen = [](void* m) { return sf_count_t(static_cast<Memory*>(m)->bytes->size()); };
    io.seek = [](sf_count_t offset, int whence, void* m) {
        auto* mem = static_cast<Memory*>(m);
        // The base is 0, the cursor or the file size, and the offset is added unclamped. A
        // position past the end is possible, and read copes with it.
        mem->at = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? mem->at : sf_count_t(mem->bytes->size())) + offset;
        return mem->at;
    };
    io.read = [](void* to, sf_count_t count, void* m) {
        auto* mem = static_cast<Memory*>(m);
        // Clamps to what is left. Of 100 bytes with the cursor at 90, a request for 20 gives 10;
        // with the cursor at 120 the remainder is -20 and the result 0.
        const sf_count_t n = std::max<sf_count_t>(0, std::min(count, sf_count_t(mem->bytes->size()) - mem->at));
        if (n > 0) std::memcpy(to, mem->bytes->data() + mem->at, size_t(n));
        mem->at += n;
        return n;
    };
    io.tell = [](void* m) { return static_cast<Memory*>(m)->at; };
    for (auto _ : state) {
        // A fresh cursor at 0 for each round. It is declared before the handle is opened and
        // outlives sf_close, since the handle keeps a pointer to it.
        Memory memory{&file};
        SF_INFO info{};
        SNDFILE* handle = sf_open_virtual(&io, SFM_READ, &info, &memory);
        // Room for one value per channel in each frame; sf_readf_short below counts frames, not
        // single values.
        std::vector<short> samples(size_t(info.frames) * size_t(info.channels));
        sf_readf_short(handle, samples.data(), info.frames);
        sf_close(handle);
        benchmark::DoNotOptimize(samples.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}
BENCHMARK(BM_LibraryReadTenSecondWav)->Unit(benchmark::kMillisecond);

// 200 ambient actors in range of the listener and 64 voices in all: the
// update positions, occludes and re-gains every voice.
void BM_LevelAudioUpdate200Ambients(benchmark::State& state) {
    bench::WorldScene scene("BenchAudio", vc::test::pillarField(8, 512, 64, 256));
    vc::audio::AudioSystem& audio = vc::audio::AudioSystem::instance();
    audio.initOffline(44100);
    audio.effectsChannels = 64;
    auto* sound = dynamic_cast<vc::USound*>(bench::make("Engine.Sound", scene.package));
    // One second of mono sound at a constant level: 22,050 samples at 22,050 Hz.
    sound->data = vc::test::wav16(1, 22050, std::vector<int16_t>(22050, 3000));
    namespace A = vc::offsets::Actor;
    for (int i = 0; i < 200; ++i) {
        // Ten rows of 20, 90 units apart: actor 0 stands at (100, 100), actor 199 at (1810, 910).
        // The row needs the integer division.
        vc::UObject* actor = scene.add("Engine.Actor", {float(i % 20) * 90 + 100, float(i / 20) * 90 + 100, 128});
        vc::writeField<vc::UObject*>(actor, A::AmbientSound, sound);
        vc::writeField<uint8_t>(actor, A::SoundRadius, 255);
        // Runs from 40 to 239, so it fits the byte and no two actors share a volume.
        vc::writeField<uint8_t>(actor, A::SoundVolume, uint8_t(40 + i % 200));
        vc::writeField<uint8_t>(actor, A::SoundPitch, 64);
        vc::writeField<uint8_t>(actor, A::LightType, uint8_t(i % 3));
        vc::writeField<uint8_t>(actor, A::LightBrightness, 200);
    }
    const vc::Vector view{1000, 500, 128};
    // One update ahead of the loop keeps first-time work out of the measured rounds.
    audio.update(view, {}, 0.016f);
    float block[2 * 64];
    for (auto _ : state) {
        audio.update(view, {}, 0.016f);
        // The device's blocks drop the voices that lost their channel.
        state.PauseTiming();
        // Mixing runs with the clock stopped, so only update is timed; the block holds 64 frames
        // of two channels.
        audio.mixOffline(block, 64);
        state.ResumeTiming();
    }
    state.counters["voices"] = double(audio.voiceSnapshots().size());
    // The audio system is a shared instance, so it is shut down here, after the voice count has
    // been read.
    audio.shutdown();
}
BENCHMARK(BM_LevelAudioUpdate200Ambients)->Unit(benchmark::kMicrosecond);

} // namespace
